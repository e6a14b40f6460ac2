/*
 * Reads a run of drawing records and drops the values, so the only results are how far the reader
 * moved, the field tags it carried and one yes or no. walkDrawingRecords takes the types in order,
 * resets the rings before each record, and hands a block record to walkBlock and any other type to
 * walkTable. The first failure ends the run.
 */
#include "defjam/record_walk.h"

#include <algorithm>

#include "defjam/block_header.h"
#include "defjam/codec_params.h"
#include "defjam/codec_state.h"
#include "defjam/entity_record.h"
#include "defjam/table_records.h"
#include "defjam/text_record.h"

namespace {

bool walkBlock(Codec& codec, DjReader& r) {
  BlockHeader h;
  if (!readBlockHeader(codec, r, h)) return false;
  for (;;) {
    ItemList none;
    const Item* e = readEntity(codec, r, false, none);
    if (!e) return false;
    // The end entity is read before the loop stops, so the reader then stands just past it.
    if (e->text == entityTypeTable[etEndblk]) return true;
  }
}

bool plainText(DjReader& r, int maxLength = 255) {
  std::string text;
  return readPlainText(r, text, maxLength);
}

// The table records' layouts (defjam/table_records.h), without the check of
// the stored name against the record's.
bool walkTable(const Codec& codec, DjReader& r, int type) {
  DjFieldScope tag(r, DjField::tableRecord);
  if (!plainText(r, kMaxTableName)) return false;
  r.field().kind = DjField::tableRecord;
  uint8_t b[8];
  switch (type) {
    case djLinetype: {
      int16_t n;
      if (!r.i16(n)) return false;
      // The clamp gives the dash count readLinetypeRecord uses: a stored 20 takes 15 dashes, a
      // stored -3 none.
      for (int i = 0; i < std::clamp<int>(n, 0, kMaxDashes); ++i)
        if (!r.bytes(b, 8)) return false;
      return true;
    }
    case djLayer:
      // One byte of colour before library version 20, else two of colour and one of flags.
      if (!r.bytes(b, codec.params.libraryVersion < 20 ? 1 : 3)) return false;
      return plainText(r, kMaxTableName);
    case djStyle:
      for (int i = 0; i < 3; ++i)
        if (!r.bytes(b, 8)) return false;
      return r.bytes(b, 4) && plainText(r) && plainText(r);
    default: return false;
  }
}

}  // namespace

bool walkDrawingRecords(DjReader& r, std::span<const uint8_t> types, const LibraryProperties& properties) {
  Codec codec;
  HeldCodecMessages held(codec.failure);
  deriveCodecParams(properties, codec.params);
  bool ok = true;
  for (size_t i = 0; i < types.size() && ok; ++i) {
    codec.resetRings();
    codec.reading.check = EntityCheck{};
    ok = types[i] == djBlock ? walkBlock(codec, r) : walkTable(codec, r, types[i]);
  }
  return ok && !codec.failure.failed;
}
