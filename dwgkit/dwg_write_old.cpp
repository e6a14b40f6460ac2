// The writer's part for the releases before "AC1006" ("AC1002", "AC1003",
// "AC1004"; kitVersion 0..2). The kit writes them for prototype drawings: the
// header, the LAYER, STYLE, LTYPE and VIEW tables and an empty block table,
// between an empty entity section and an empty block section. These files
// have no sentinels, no CRCs and no auxiliary header; the sections follow
// the header directly in the order header, entities, tables, block
// entities, extras.
//
// Entities of these releases are not written: their records differ from the
// later ones in every part (prefix, common fields, bodies), and no caller
// needs them. An entity put for such an output is refused: the writer keeps
// the refusal and kitFinishDwg fails instead of writing a file.
#include "dwgkit/dwg_layout.h"
#include "dwgkit/dwg_write_state.h"

bool kitOldRelease(int kitVersion) { return kitVersion >= 0 && kitVersion <= 2; }

size_t kitOldHeaderLength(const KitHeader& header, int sourceVersion, int kitVersion) {
  const size_t full = kitHeaderLength(kitVersion);
  // A drawing of the same release keeps its own header length: the count of
  // header variables it stores (kept with the fixed part) decides where its
  // header ends and its entity section begins.
  const size_t fixedEnd = kitTableDescOffset(kitVersion, kitViewTable) + kitTableDescSize;
  if (sourceVersion == kitVersion && header.raw.size() >= fixedEnd && header.raw.size() <= full)
    return header.raw.size();
  return full;
}

uint16_t kitOldTableTag(int kitVersion, int kind) {
  // "AC1003" drawings number their five table descriptors 0x8008 ... 0x800C;
  // "AC1004" drawings store 0.
  return kitVersion <= 1 ? static_cast<uint16_t>(0x8008 + kind) : 0;
}

void kitOldRefuseEntity(KitWriterState& w) {
  if (!w.refused.empty()) return;
  w.refused = std::string("entities cannot be written as ") + kitVersionTexts[w.version];
  w.kit->diag.error = w.refused;
}
