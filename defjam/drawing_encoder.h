// The drawing encoder: turns the open drawing (tables loaded) into the DJ
// records of its record list: the drawing's own block record, a record for
// every block it keeps and, with table information removed, for every
// layer, linetype and text style it keeps. Record bytes go to the session's
// scratch file; each record item gets their place.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/item.h"
#include "defjam/dj_stream.h"
#include "defjam/encode_watch.h"

struct LibRecordItem;

struct EncoderState {
  LibRecordItem* current = nullptr;  // record whose entity stream is written
  int entityType = 0;
  bool complexOpen = false;
  bool paperSpace = false;
  double startWidth = 0;  // of the last POLYLINE, for its VERTEXes
  double endWidth = 0;
  bool hasAttdef = false;
  long entityCount = 0;
  std::string fileName;  // short name of the drawing, for progress texts
  DjWriter* out = nullptr;
  // When set, a copy of every entity list as it is coded (defaults removed,
  // coordinates quantised) is appended here.
  std::vector<ItemList>* trace = nullptr;
  EncodeWatch* watch = nullptr;  // told of every record and entity (encodeDrawing)
};
extern EncoderState encoderState;

// Per-drawing start values (the codec state included).
void resetEncoder();

// Encodes the drawing whose record item heads the record list: registers the
// tables' entries as the settings ask, then encodes every record of the list
// in turn (records registered on the way included). 1 on success, 0 on
// failure (errorFlag set, unless `watch` stopped it).
int encodeDrawing(const std::string& fileName, EncodeWatch* watch = nullptr);

// One record of the list, by DJ type; its dataPosition and dataLength are set.
int encodeRecord(LibRecordItem* record);

// Prepares, registers the references of and writes one entity record.
int encodeEntity(ItemList list);

// Adds the records that an entity's items refer to; `entityType` is the
// entity type number the items are read for.
void registerReferences(Item* list, int entityType);

// 1 when the item may be left out of the entity (updates the handle
// sequence and the polyline widths as it goes).
int isDefaultItem(const Item* item, const Item* list);
