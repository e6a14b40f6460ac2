// The kit round trip behind "qordump --rewrite".
#include "tools/drawing_rewrite.h"

#include "dwgkit/dwg_write.h"
#include "dwgkit/kit.h"
#include "output/new_drawing.h"
#include "platform/console.h"

int copyEntities(KitWriterState& w) {
  int n = 0;
  while (kitNextEntity() == 1) {
    kitPutEntityCommon(w);
    if (kitEntity.hasXdata && kitReadXdataStart()) {
      kitBeginXdata(w);
      while (kitNextXdataItem()) kitPutXdataItem(w);
    }
    if (!kitReadEntityBody()) break;
    kitPutEntityBody(w);
    kitEndEntity(w);
    ++n;
  }
  return n;
}

int rewriteDrawing(const std::string& in, const std::string& out, bool r10) {
  KitWriterState w;
  kitInit();
  if (!kitOpenDwg(in)) {
    conPrintf("\nError opening file %s", in.c_str());
    return 1;
  }
  if (!kitReadHeader()) {
    conPrintf("\nUnrecognized .DWG format: %s.\n", in.c_str());
    kitCloseDwg();
    return 1;
  }
  if (!kitCreateDwg(w, out, 4096)) {
    conPrintf("Error opening output file %s\n", out.c_str());
    kitCloseDwg();
    return 1;
  }
  const int version = r10 ? 3 : 4;
  kitSetVersion(w, version);
  // Variables and table words the drawing's release lacks take a new
  // drawing's values, as the programs' outputs do.
  takeNewDrawingValues(kitHeader.vars, kitHeader.kitVersion, version);
  ownTableEntries(kitTables, kitHeader.kitVersion, version);
  kitWriteHeader(w);
  kitBeginEntities(w);
  kitRewindEntities();
  copyEntities(w);
  kitPutTables(w);
  const auto& blocks = kitTables[kitBlockTable];
  for (size_t k = 0; k < blocks.size(); ++k) {
    if (blocks[k].deleted || !kitSeekBlock(static_cast<int>(k))) continue;
    kitBeginBlockEntities(w, static_cast<int>(k));
    kitRewindEntities();
    copyEntities(w);
    kitEndBlock();
  }
  kitCloseDwg();
  if (!kitFinishDwg(w)) {
    conPrintf("Error opening output file %s\n", out.c_str());
    return 1;
  }
  return 0;
}
