// Verified adding: every record the encoder writes for the open drawing is
// decoded again as it is written and compared with the drawing as the kit
// read it, entity by entity and item by item. The verifier rides on the
// encoder's own walk (EncodeWatch): the entity section, then every block
// record (header, BLOCK entity, member entities, ENDBLK), so the drawing is
// read once and the walk's drops and failure rule exist once.
//
// Equal means bit-equal, apart from what the settings declare:
//   - reals and coordinates held as singles with 4-byte reals (the value
//     rounded to a single), coordinates on the grid with -qN (at most half a
//     step away), the extended-data marker's value;
//   - items the encoding leaves out because the output side reads their
//     absence as the same value (a scale of 1.0, a zero elevation, a VERTEX
//     width equal to its POLYLINE's, ...), entity names, handles with -kh;
//   - entities the settings drop (paper space and VIEWPORTs with -kp or -kx,
//     extended data with -kx) and the VIEWPORTs that travel with the
//     prototype drawing; anonymous block names that carry the drawing tag in
//     a shared library.
// Everything else that differs is reported as the first difference met.
// Each entity's record must decode whole from its own bytes, one after the
// other from the block header on.
// For release 10 and 12 drawings every entity and live table entry also goes
// back through the kit's writer from what the reader understood of it; bytes
// that differ from the ones read are a field the reader did not understand.
// The prototype drawing, read back, must hold the header variables and table
// entries as read (prototypeDifference).
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "base/item.h"
#include "base/run_settings.h"
#include "defjam/codec_params.h"
#include "defjam/drawing_encoder.h"
#include "defjam/encode_watch.h"
#include "dwgkit/kit.h"

struct DrawingState;

struct VerifyResult {
  bool same = true;
  // Where the first difference lies: "entity 6 (LINE) of block DOOR, group 10".
  std::string difference;
};

// Hand it to encodeDrawing; after the encoding, result() tells whether the
// records written decode to the drawing as read. It stops the encoding at
// the first difference. It decodes with rings of its own, swapped in for
// each decode, so the encoder's rings are left as they were.
class DrawingVerifier final : public EncodeWatch {
 public:
  // Verifies what `encoder` writes next, with the real size it has now (it
  // may switch to 8 during the encoding); the encoder outlives it.
  explicit DrawingVerifier(Encoder& encoder);
  ~DrawingVerifier() override;
  DrawingVerifier(const DrawingVerifier&) = delete;
  DrawingVerifier& operator=(const DrawingVerifier&) = delete;

  // The live table entries of a release 10 or 12 drawing back through the
  // kit's writer; before the encoding.
  [[nodiscard]] bool tablesAsRead();
  [[nodiscard]] bool recordBegun(const LibRecordItem* record, DjWriter& w) override;
  [[nodiscard]] bool kitEntityRead() override;
  void entityTaken(const Item* list, int type) override;
  [[nodiscard]] bool entityWritten(DjWriter& w) override;
  [[nodiscard]] VerifyResult result() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The header variables and the table entries (layers, styles, linetypes,
// views, UCSs, viewports, application ids, dimension styles) of the open
// drawing.
struct DrawingTablesSnapshot {
  KitHeaderVars header{};
  std::vector<ItemList> entries;
};
DrawingTablesSnapshot snapshotDrawingTables(const DrawingState& drawing);
// Where the prototype drawing at `path` differs first from the header and
// tables of the drawing as read ("header variables", "LAYER WALLS"), or ""
// when it holds the same; what the settings declare (TILEMODE without paper
// space, no handles with -kh, coordinates on the library's grid) excepted.
// Opens and closes the prototype; a prototype that cannot be opened is a
// failure (as loadDrawing gives it).
[[nodiscard]] Result<std::string> prototypeDifference(DrawingState& drawing, const RunSettings& settings, const CodecParams& params,
                                                      const std::string& path, const DrawingTablesSnapshot& asRead);

// Test hooks, read from the environment once; production runs never set them.
//   QOR_VERIFY_FAULT=n        the n-th decoded entity (counted from 1 over the
//                             whole drawing) gets an item it was not stored with;
//   QOR_VERIFY_FAULT_BYTES=n  the n-th entity re-encoded through the kit
//                             (release 10 and 12) comes out one byte short;
//   QOR_VERIFY_FAULT_TABLES=n the n-th table entry of the prototype drawing
//                             read back gets an item it was not stored with;
//   QOR_VERIFY_FAULT_TABLES=header  a header variable read back changes.
// Each makes the comparison see a difference, so that the tests see the
// fallback taken.
