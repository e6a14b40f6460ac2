// Setting the system variables stored in a library into the drawing being
// written (the extract side of a member stored without its tables).
#include "output/apply_sysvars.h"

#include <cstdlib>
#include <cstring>

#include "access/drawing_tables.h"
#include "access/sysvar_table.h"
#include "dwgkit/dwg_layout.h"
#include "dwgkit/kit.h"
#include "library/lib_format.h"
#include "library/lib_session.h"
#include "output/new_drawing.h"
#include "platform/console.h"

namespace {

// The live "*ACTIVE" viewport entry of the drawing being written, or none.
KitTableEntry* activeViewport() {
  for (KitTableEntry& e : drawingState.kit.tables[kitVportTable])
    if (!e.deleted && e.name == "*ACTIVE") return &e;
  return nullptr;
}

// The stored value of an entry as an item of its value kind.
Item storedItem(const SysVar& v, const StoredSysVar& stored) {
  Item item;
  item.code = v.ctype == ctFlag ? ctShort : v.ctype;
  item.value = stored.value;
  if (v.ctype == ctString) item.text = stored.text;
  return item;
}

// The release of the drawing the variables were stored from (its ACADVER,
// the version code), or -1 when the stored text names none.
int storedKitVersion(const SysVarValues& values) {
  int code = std::atoi(values[static_cast<size_t>(sysVarIndex("ACADVER"))].text.c_str());
  return code >= 7 && code <= 11 ? code - 7 : -1;
}

// A variable the stored drawing's release has no place for was stored as a
// zero it never held; the new drawing's value stands.
bool heldByRelease(const SysVar& v, int kitVersion) {
  if (kitVersion < 0) return true;
  const KitVarPlace* place = kitVarPlace(v.name);
  return !place || place->fileOffset[kitVersion] >= 0;
}

// Copies the view variables into the viewport entry (the fields the
// reading side takes them from, and the view centre from VIEWCTR); those the
// stored drawing's release lacks keep the entry's values.
void copyViewSettings(KitTableEntry& vp, const SysVarValues& values, int from) {
  auto stored = [&values, from](const char* name) -> const ItemValue* {
    const int i = sysVarIndex(name);
    return heldByRelease(sysVarTable[i], from) ? &values[static_cast<size_t>(i)].value : nullptr;
  };
  auto i16 = [&](int16_t& dst, const char* name) {
    if (const ItemValue* v = stored(name)) dst = v->i16;
  };
  auto real = [&](double& dst, const char* name) {
    if (const ItemValue* v = stored(name)) dst = v->real;
  };
  auto point = [&](double* dst, int n, const char* name) {
    if (const ItemValue* v = stored(name))
      for (int k = 0; k < n; ++k) dst[k] = v->point[k];
  };
  i16(vp.vpGridMode, "GRIDMODE");
  point(vp.vpGridUnit, 2, "GRIDUNIT");
  real(vp.vpSnapAngle, "SNAPANG");
  point(vp.vpSnapBase, 2, "SNAPBASE");
  i16(vp.vpSnapIsoPair, "SNAPISOPAIR");
  i16(vp.vpSnapMode, "SNAPMODE");
  i16(vp.vpSnapStyle, "SNAPSTYL");
  point(vp.vpSnapUnit, 2, "SNAPUNIT");
  real(vp.vpViewSize, "VIEWSIZE");
  vp.viewHeight = vp.vpViewSize;
  i16(vp.vpUcsIcon, "UCSICON");
  real(vp.backZ, "BACKZ");
  real(vp.frontZ, "FRONTZ");
  real(vp.lensLength, "LENSLENGTH");
  point(vp.target, 3, "TARGET");
  point(vp.viewDir, 3, "VIEWDIR");
  i16(vp.viewMode, "VIEWMODE");
  real(vp.twist, "VIEWTWIST");
  point(vp.vpCenter, 2, "VIEWCTR");
}

}  // namespace

Status applySysVars(OutputState& out, const SysVarValues& values) {
  const int from = storedKitVersion(values);
  KitTableEntry* vp = activeViewport();
  // A release without paper space was in model space.
  const bool modelSpace =
      !heldByRelease(sysVarTable[sysVarIndex("TILEMODE")], from) || storedShort(values, "TILEMODE") != 0;
  const bool views = libSession.libraryKind == kindArchive ||
                     ((modelSpace || storedShort(values, "CVPORT") != 1) && vp != nullptr);
  for (size_t i = 0; i < sysVarTable.size(); ++i) {
    const SysVar& v = sysVarTable[i];
    if ((v.flags & svView) && !views) continue;
    if (!heldByRelease(v, from)) continue;
    Result<bool> set = setHeaderVariable(out, v.name, storedItem(v, values[i]));
    QOR_TRY(set.status());
    if (!set.value()) conPrintf("\nCould not set system variable %s", v.name);
  }
  if (views && vp) copyViewSettings(*vp, values, from);
  return Status::ok();
}
