// Verified adding: the records the encoder has just written for the open
// drawing are decoded again from the session's scratch file and compared with
// the drawing as the kit reads it, entity by entity and item by item, in the
// order both walks meet them: the entity section, then every block record
// (header, BLOCK entity, member entities, ENDBLK).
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
// For release 10 and 12 drawings every entity and live table entry also goes
// back through the kit's writer from what the reader understood of it; bytes
// that differ from the ones read are a field the reader did not understand.
// The prototype drawing, read back, must hold the header variables and table
// entries as read (prototypeDifference).
#pragma once
#include <string>
#include <vector>

#include "base/item.h"
#include "dwgkit/kit.h"

struct VerifyResult {
  bool same = true;
  // Where the first difference lies: "entity 6 (LINE) of block DOOR, group 10".
  std::string difference;
};

// Compares the encoded records of the record list with the open drawing.
// `realSize` is the real size the drawing was encoded with (it may have
// switched to 8 during the encoding). Restarts the drawing's entity walk;
// leaves the codec state reset.
[[nodiscard]] VerifyResult verifyEncodedDrawing(int realSize);

// The header variables and the table entries (layers, styles, linetypes,
// views, UCSs, viewports, application ids, dimension styles) of the open
// drawing.
struct DrawingTablesSnapshot {
  KitHeaderVars header{};
  std::vector<ItemList> entries;
};
DrawingTablesSnapshot snapshotDrawingTables();
// Where the prototype drawing at `path` differs first from the header and
// tables of the drawing as read ("header variables", "LAYER WALLS"), or ""
// when it holds the same; what the settings declare (TILEMODE without paper
// space, no handles with -kh) excepted. Opens and closes the prototype; a
// prototype that cannot be opened is a failure (as loadDrawing gives it).
[[nodiscard]] Result<std::string> prototypeDifference(const std::string& path, const DrawingTablesSnapshot& asRead);

// Processor time spent in verifyEncodedDrawing since the run began, in
// seconds (the benchmark compares it with the whole adding time).
double verifySeconds();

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
