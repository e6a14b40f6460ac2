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
#include "base/run_settings.h"
#include "defjam/codec_state.h"
#include "defjam/dj_stream.h"
#include "defjam/encode_watch.h"

struct DrawingState;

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
  // A failure that ends the run (an entity type the encoder has no record
  // for, a failed read of the drawing, also one the verifier made); the
  // encoding stops at it.
  Status stop;
};

// What one encoding leaves to the later ones of a run: a real beyond +-1e30
// switches the run to 8-byte reals, later drawings included.
struct EncoderRun {
  bool eightForRun = false;
};

// One drawing's encoder: the settings it follows, the run it belongs to,
// its codec (the parameters of the library it encodes for, the rings, the
// failure; codec.realSize is the drawing's real size: the settings' -r4 or
// -r8 when it starts, 8 once the run has switched) and its walk's state.
struct Encoder {
  // `viewports` takes the drawing's VIEWPORTs while its tables are kept
  // (they belong to its prototype drawing; the output state's held-back
  // viewports).
  // `drawing` is the drawing being encoded.
  Encoder(DrawingState& drawing, const RunSettings& settings, EncoderRun& run, const CodecParams& params,
          std::vector<ItemList>& viewports);
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // Per-drawing start values (the codec state included); the output, the
  // file name and the trace stay.
  void reset();

  DrawingState& drawing;
  const RunSettings& settings;
  EncoderRun& run;
  std::vector<ItemList>& viewports;
  Codec codec;
  EncoderState state;
};

// Encodes the drawing whose record item heads the record list: registers the
// tables' entries as the settings ask, then encodes every record of the list
// in turn (records registered on the way included). True when encoded;
// false when the drawing cannot be (its codec messages printed, a library
// read failed, or `watch` stopped it); a failure for what ends the run
// (status -2, "\nUnrecognized entity: %s.  Use -f.\n").
[[nodiscard]] Result<bool> encodeDrawing(Encoder& encoder, const std::string& fileName, EncodeWatch* watch = nullptr);

// One record of the list, by DJ type; its dataPosition and dataLength are set.
int encodeRecord(Encoder& encoder, LibRecordItem* record);

// Prepares, registers the references of and writes one entity record: 1,
// or 0 when the coding failed (an entity type it has no record for also sets
// `stop`).
int encodeEntity(Encoder& encoder, ItemList list);

// Adds the records that an entity's items refer to; `entityType` is the
// entity type number the items are read for.
void registerReferences(Encoder& encoder, Item* list, int entityType);

// 1 when the item may be left out of the entity (updates the handle
// sequence and the polyline widths as it goes).
int isDefaultItem(Encoder& encoder, const Item* item, const Item* list);
