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
#include "base/status.h"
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
  // The drawing's real size: the run's (-r4 or -r8) when its encoding
  // starts; a value beyond +-1e30 switches to 8 for the rest of the run,
  // later drawings included (eightForRun, kept by resetEncoder).
  int16_t realSize = 4;
  bool eightForRun = false;
  long entityCount = 0;
  std::string fileName;  // short name of the drawing, for progress texts
  DjWriter* out = nullptr;
  // When set, a copy of every entity list as it is coded (defaults removed,
  // coordinates quantised) is appended here.
  std::vector<ItemList>* trace = nullptr;
  EncodeWatch* watch = nullptr;  // told of every record and entity (encodeDrawing)
  // The drawing's VIEWPORTs, held back for its prototype drawing while its
  // tables are kept (encodeDrawing).
  std::vector<ItemList>* viewports = nullptr;
  // A failure that ends the run (an entity type the encoder has no record
  // for); the encoding stops at it.
  Status stop;
};
extern EncoderState encoderState;

// Per-drawing start values (the codec state included; the real size from
// the run settings, or 8 once the run has switched to 8-byte reals).
void resetEncoder();
// Start values for a new run: the switch to 8-byte reals forgotten too.
void resetEncoderForRun();

// Encodes the drawing whose record item heads the record list: registers the
// tables' entries as the settings ask, then encodes every record of the list
// in turn (records registered on the way included). True when encoded;
// false when the drawing cannot be (its codec messages printed, a library
// read failed, or `watch` stopped it); a failure for what ends the run
// (status -2, "\nUnrecognized entity: %s.  Use -f.\n").
// The drawing's VIEWPORTs go to `viewports` instead while its tables are
// kept (they belong to its prototype drawing).
[[nodiscard]] Result<bool> encodeDrawing(const std::string& fileName, std::vector<ItemList>& viewports,
                                         EncodeWatch* watch = nullptr);

// One record of the list, by DJ type; its dataPosition and dataLength are set.
int encodeRecord(LibRecordItem* record);

// Prepares, registers the references of and writes one entity record: 1,
// or 0 when the coding failed (an entity type it has no record for also sets
// `stop`).
int encodeEntity(ItemList list);

// Adds the records that an entity's items refer to; `entityType` is the
// entity type number the items are read for.
void registerReferences(Item* list, int entityType);

// 1 when the item may be left out of the entity (updates the handle
// sequence and the polyline widths as it goes).
int isDefaultItem(const Item* item, const Item* list);
