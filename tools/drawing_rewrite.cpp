// The kit round trip behind "qordump --rewrite".
#include "tools/drawing_rewrite.h"

#include "dwgkit/dwg_write.h"
#include "dwgkit/kit.h"
#include "output/new_drawing.h"
#include "platform/console.h"

// The writer calls take only `w`: the entity fields come from the kit session that kitCreateDwg
// was given, so each part must be put before the kit reads the next one over it.
int copyEntities(KitSession& kit, KitWriterState& w) {
  int n = 0;
  while (kitNextEntity(kit) == 1) {
    kitPutEntityCommon(w);
    if (kit.entity.hasXdata && kitReadXdataStart(kit)) {
      kitBeginXdata(w);
      while (kitNextXdataItem(kit)) kitPutXdataItem(w);
    }
    if (!kitReadEntityBody(kit)) break;
    kitPutEntityBody(w);
    kitEndEntity(w);
    ++n;
  }
  return n;
}

int rewriteDrawing(const std::string& in, const std::string& out, bool r10) {
  KitSession kit;
  KitWriterState w;
  kitInit(kit);
  if (!kitOpenDwg(kit, in)) {
    conPrintf("\nError opening file %s", in.c_str());
    return 1;
  }
  if (!kitReadHeader(kit)) {
    conPrintf("\nUnrecognized .DWG format: %s.\n", in.c_str());
    kitCloseDwg(kit);
    return 1;
  }
  if (!kitCreateDwg(w, kit, out, 4096)) {
    conPrintf("Error opening output file %s\n", out.c_str());
    kitCloseDwg(kit);
    return 1;
  }
  // Kit version 3 is release 10 and 4 is release 12.
  const int version = r10 ? 3 : 4;
  kitSetVersion(w, version);
  // Variables and table words the drawing's release lacks take a new
  // drawing's values, as the programs' outputs do.
  takeNewDrawingValues(kit.header, kit.header.kitVersion, version);
  ownTableEntries(kit.tables, kit.header.kitVersion, version);
  kitWriteHeader(w);
  kitBeginEntities(w);
  kitRewindEntities(kit);
  copyEntities(kit, w);
  kitPutTables(w);
  const auto& blocks = kit.tables[kitBlockTable];
  for (size_t k = 0; k < blocks.size(); ++k) {
    // `k` stays the block's index in the table, with no renumbering: of three blocks with the
    // second deleted, 0 and 2 are written.
    if (blocks[k].deleted || !kitSeekBlock(kit, static_cast<int>(k))) continue;
    kitBeginBlockEntities(w, static_cast<int>(k));
    // After the seek, the walk in hand is this block's, so the same copy loop serves both
    // sections.
    kitRewindEntities(kit);
    copyEntities(kit, w);
    kitEndBlock(kit);
  }
  kitCloseDwg(kit);
  // Once copying has begun, this result alone decides between 0 and 1.
  if (!kitFinishDwg(w)) {
    conPrintf("Error opening output file %s\n", out.c_str());
    return 1;
  }
  return 0;
}
