// What the drawing encoder tells a watcher as it goes, so that a check of the
// encoding rides on the encoder's own walk instead of reading the drawing a
// second time. The calls come in the encoder's order: for every record,
// recordBegun once its block header is written; then, for every entity the
// walk reads from the kit, kitEntityRead (kept or dropped); and for every
// entity encoded (those read, a block's BLOCK entity, an ENDBLK the encoder
// adds), entityTaken with the list as it came, then entityWritten once its
// record is written. A call that returns false stops the encoding.
#pragma once
#include "base/item.h"
#include "defjam/dj_stream.h"
#include "library/record_access.h"

class EncodeWatch {
 public:
  virtual ~EncodeWatch() = default;
  // The record's block header lies from record->dataPosition to w.position().
  [[nodiscard]] virtual bool recordBegun(const LibRecordItem* record, DjWriter& w) = 0;
  // The kit holds the walk's next entity (the kit entity), just read.
  [[nodiscard]] virtual bool kitEntityRead() = 0;
  // An entity list of type `type`, before the encoder prepares it.
  virtual void entityTaken(const Item* list, int type) = 0;
  // The entity's record ends at w.position().
  [[nodiscard]] virtual bool entityWritten(DjWriter& w) = 0;
};
