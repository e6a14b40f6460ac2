#include "defjam/block_header.h"

#include "defjam/codec_state.h"
#include "defjam/point_record.h"
#include "defjam/text_record.h"

void writeBlockHeader(DjWriter& w, const BlockHeader& h) {
  w.byte(h.flags);
  writePoint(w, h.base, 3, false);
  writePlainText(w, h.path);
}

bool readBlockHeader(DjReader& r, BlockHeader& h) {
  int f;
  {
    DjFieldScope tag(r, DjField::blockHeader);
    f = r.get();
  }
  if (f < 0) return codecError("\nError reading file.");
  h.flags = static_cast<uint8_t>(f);
  if (!readPoint(r, h.base, 3)) return false;
  if (!readPlainText(r, h.path)) return codecError("\nError reading file.");
  return true;
}
