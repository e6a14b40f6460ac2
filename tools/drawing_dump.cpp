#include "tools/drawing_dump.h"

#include "tools/run_failure.h"

#include <cstdio>
#include <cstring>
#include <span>

#include "access/drawing_tables.h"
#include "access/entity_read.h"
#include "access/sysvar_table.h"
#include "platform/console.h"
#include "base/run_settings.h"

namespace {

std::string realText(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

bool existsInRelease(const SysVar& v, int versionCode) {
  if ((v.flags & svFrom11) && versionCode < 11) return false;
  if ((v.flags & svFrom10) && versionCode < 10) return false;
  return true;
}

// The value the file holds where the programs' view differs: the handle
// seed also when handles are off (the programs then have none), and
// PSLTSCALE, which the programs always take as 1, from release 10 on.
void fileHeldValue(const SysVar& v, Item& value) {
  const KitHeaderVars& h = drawingState.kit.header.vars;
  if (std::strcmp(v.name, "HANDSEED") == 0) {
    value.text = handleText(std::span<const uint8_t, 8>(h.handseed, 8));
    if (value.text.empty()) value.text = "0";
  } else if (std::strcmp(v.name, "PSLTSCALE") == 0 && drawingState.versionCode >= 10) {
    value.value.i16 = h.psltscale_;
  }
}

void dumpHeader() {
  Item value;
  for (const SysVar& v : sysVarTable) {
    if (!existsInRelease(v, drawingState.versionCode)) continue;
    if (getVar(v.name, &value) != resNormal) continue;
    fileHeldValue(v, value);
    conPrintf("%s\n", sysVarLine(v.name, value).c_str());
  }
}

// Walks from the entity after `from` (null: the start of the entity section)
// to the end of the walk, printing each entity; false when an entity could
// not be read, the kit's account of it in `stopped`. A failure ends the run.
bool dumpWalk(const EntityName* from, std::string& stopped) {
  const Item* apps = runSettings.xdataApps.head();
  EntityName name = from ? *from : EntityName{};
  const EntityName* at = from;
  for (;;) {
    EntityName next;
    Result<EntityStep> step = entityNext(at, &next);
    endRunOnFailure(step.status());
    if (step.value() == EntityStep::end) return true;
    if (step.value() == EntityStep::unreadable) break;
    name = next;
    at = &name;
    Result<ItemList> list = entityGet(&name, apps);
    endRunOnFailure(list.status());
    if (!list.value()) break;
    printItemList(list.value().head());
  }
  stopped = drawingState.kit.diag.error;
  return false;
}

}  // namespace

std::string sysVarLine(const char* name, const Item& value) {
  std::string s = name;
  s += ' ';
  switch (value.code) {
    case ctReal:
    case ctAngle:
      s += realText(value.value.real);
      break;
    case ctPoint2:
      s += realText(value.value.point[0]) + " " + realText(value.value.point[1]);
      break;
    case ctPoint3:
      s += realText(value.value.point[0]) + " " + realText(value.value.point[1]) + " " +
           realText(value.value.point[2]);
      break;
    case ctShort:
      s += std::to_string(value.value.i16);
      break;
    case ctLong:
      s += std::to_string(value.value.i32);
      break;
    default:
      s += value.text;
      break;
  }
  return s;
}

int dumpDrawing(const std::string& path) {
  Result<bool> loaded = loadDrawing(path, accessOptionsOf(runSettings));
  endRunOnFailure(loaded.status());
  if (!loaded.value()) {
    conPrintf("\nUnrecognized .DWG format: %s.\nUse -et to compress or use ADS/ARX.",
              path.c_str());
    return 1;
  }
  bool ok = true;
  std::string stopped;
  dumpHeader();
  if (!dumpWalk(nullptr, stopped)) ok = false;
  for (const BlockEntry& b : drawingState.blocks) {
    if (b.deleted) continue;
    Result<ItemList> found = blockSearch(b.name);
    endRunOnFailure(found.status());
    ItemList block = found.take();
    if (!block) {
      ok = false;
      continue;
    }
    printItemList(block.head());
    const Item* self = findItem(block.head(), -2);
    if (!self) continue;
    EntityName name = self->value.name;
    if (!dumpWalk(&name, stopped)) ok = false;
  }
  conPrintf("\n");
  if (!ok) conErrPrintf("qordump: %s: reading stopped: %s\n", path.c_str(), stopped.c_str());
  if (drawingState.kit.diag.crcErrors) {
    conErrPrintf("qordump: %s: %d CRC mismatches\n", path.c_str(), drawingState.kit.diag.crcErrors);
  }
  closeDrawing();
  return ok ? 0 : 1;
}
