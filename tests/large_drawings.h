// Large drawings made by our own DWG writer: many entities of the common
// kinds, many table entries and blocks, deep block nesting, long polylines,
// handles of many digits and extended data near its limit. The shape of each
// drawing is set by a LargeDrawingShape, so that a test can make the
// smallest drawing that still shows a fault and a benchmark drawings of
// megabytes.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

struct LargeDrawingShape {
  int kitVersion = 4;         // 4: release 12, 3: release 10
  int entities = 1000;        // model-space LINE, ARC, CIRCLE and TEXT entities, in turn
  int polylines = 10;         // POLYLINEs of `vertices` VERTEX entities each
  int vertices = 100;
  int inserts = 10;           // INSERTs of the block "TAGGED", each with `attribs` ATTRIBs
  int attribs = 3;
  int layers = 10;            // table entries beside the defaults
  int styles = 5;
  int linetypes = 5;
  int blocks = 10;            // plain blocks "B0" ... of a few entities, each inserted once
  int nesting = 5;            // blocks "N0" ... "N<nesting-1>", each inserting the next
  int bigBlock = 0;           // entities of the block "BIG" (inserted once)
  uint64_t firstHandle = 0x20;  // handle of the first entity; one more for each
  int xdataBytes = 0;         // extended data of about that many bytes on a few entities (release 12)
  int textLength = 40;        // length of the TEXT values (at most 255)
  int layerZeroColor = 7;     // colour of layer "0" (7: a new drawing's)
};

// Writes the drawing to path through writeDwg (the process's drawing state
// is replaced). Returns the number of entities written, blocks included.
long writeLargeDrawing(const std::filesystem::path& path, const LargeDrawingShape& shape);

// What an option set changes, for compareLargeDrawings.
struct LargeCompare {
  bool exact = false;    // reals exact (otherwise equal as single-precision values)
  int quantBits = -1;    // coordinates within half a step of 2^-bits
  bool handles = false;  // handles removed
  bool release10 = false;  // a release 12 drawing extracted as release 10
};

// Reads both drawings with our reader and compares their entities, blocks
// and layer, style and linetype entries. Returns the first differences found
// (empty when none), at most `limit` of them.
std::string compareLargeDrawings(const std::string& original, const std::string& extracted,
                                 const LargeCompare& how, int limit = 5);
