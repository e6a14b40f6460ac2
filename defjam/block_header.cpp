/*
 * Writes and reads the flags, base point and path in one order that both functions must share.
 */
#include "defjam/block_header.h"

#include "defjam/codec_state.h"
#include "defjam/point_record.h"
#include "defjam/text_record.h"

void writeBlockHeader(Codec& codec, DjWriter& w, const BlockHeader& h) {
  w.byte(h.flags);
  writePoint(codec, w, h.base, 3, false);
  writePlainText(w, h.path);
}

bool readBlockHeader(Codec& codec, DjReader& r, BlockHeader& h) {
  int f;
  {
    DjFieldScope tag(r, DjField::blockHeader);
    f = r.get();
  }
  // Checked while still an int, since the cast would turn a negative result into an ordinary flags
  // value.
  if (f < 0) return codecError(codec, "\nError reading file.");
  h.flags = static_cast<uint8_t>(f);
  if (!readPoint(codec, r, h.base, 3)) return false;
  if (!readPlainText(r, h.path)) return codecError(codec, "\nError reading file.");
  return true;
}
