// Setting the system variables stored in a library into the drawing being
// written (the extract side of a member stored without its tables).
#include <cstring>

#include "access/sysvar_table.h"
#include "dwgkit/kit.h"
#include "library/lib_format.h"
#include "library/lib_session.h"
#include "output/new_drawing.h"
#include "platform/console.h"

namespace {

// The live "*ACTIVE" viewport entry of the drawing being written, or none.
KitTableEntry* activeViewport() {
  for (KitTableEntry& e : kitTables[kitVportTable])
    if (!e.deleted && e.name == "*ACTIVE") return &e;
  return nullptr;
}

// The stored value of an entry as an item of its value kind.
Item storedItem(const SysVar& v) {
  Item item;
  item.code = v.ctype == ctFlag ? ctShort : v.ctype;
  item.value = v.stored;
  if (v.ctype == ctString) item.text = v.storedText;
  return item;
}

// Copies the view variables into the viewport entry (the fields the
// reading side takes them from, and the view centre from VIEWCTR).
void copyViewSettings(KitTableEntry& vp) {
  auto value = [](const char* name) -> const ItemValue& { return sysVarTable[sysVarIndex(name)].stored; };
  auto point2 = [&](double* dst, const char* name) {
    dst[0] = value(name).point[0];
    dst[1] = value(name).point[1];
  };
  auto point3 = [&](double* dst, const char* name) {
    for (int k = 0; k < 3; ++k) dst[k] = value(name).point[k];
  };
  vp.vpGridMode = value("GRIDMODE").i16;
  point2(vp.vpGridUnit, "GRIDUNIT");
  vp.vpSnapAngle = value("SNAPANG").real;
  point2(vp.vpSnapBase, "SNAPBASE");
  vp.vpSnapIsoPair = value("SNAPISOPAIR").i16;
  vp.vpSnapMode = value("SNAPMODE").i16;
  vp.vpSnapStyle = value("SNAPSTYL").i16;
  point2(vp.vpSnapUnit, "SNAPUNIT");
  vp.vpViewSize = value("VIEWSIZE").real;
  vp.viewHeight = vp.vpViewSize;
  vp.vpUcsIcon = value("UCSICON").i16;
  vp.backZ = value("BACKZ").real;
  vp.frontZ = value("FRONTZ").real;
  vp.lensLength = value("LENSLENGTH").real;
  point3(vp.target, "TARGET");
  point3(vp.viewDir, "VIEWDIR");
  vp.viewMode = value("VIEWMODE").i16;
  vp.twist = value("VIEWTWIST").real;
  point2(vp.vpCenter, "VIEWCTR");
}

}  // namespace

void applySysVars() {
  KitTableEntry* vp = activeViewport();
  const bool views = libSession.libraryKind == kindArchive ||
                     ((storedShort("TILEMODE") != 0 || storedShort("CVPORT") != 1) && vp != nullptr);
  for (const SysVar& v : sysVarTable) {
    if ((v.flags & svView) && !views) continue;
    if (setHeaderVariable(v.name, storedItem(v)) != resNormal)
      conPrintf("\nCould not set system variable %s", v.name);
  }
  if (views && vp) copyViewSettings(*vp);
}
