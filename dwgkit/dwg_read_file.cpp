// The open drawing: opening, closing, the shared records.
#include <cstdio>

#include "dwgkit/dwg_read_state.h"
#include "platform/file_ops.h"

// Drawings of these releases stay far below this; a larger file is refused
// rather than read into memory.
static constexpr uint64_t maxDrawingBytes = 512u << 20;

int kitFail(KitSession& kit, const std::string& what) {
  kit.diag.error = what;
  return 0;
}

void kitSectionBounds(const KitSession& kit, int section, size_t& begin, size_t& end) {
  switch (section) {
    case kitSecBlocks:
      begin = kit.header.blocksStart;
      end = begin + kit.header.blocksSize();
      break;
    case kitSecExtras:
      begin = kit.header.extrasStart;
      end = begin + kit.header.extrasSize();
      break;
    default:
      begin = kit.header.entitiesStart;
      end = kit.header.entitiesEnd;
      break;
  }
}

static void resetRecords(KitSession& kit) {
  kit.header = KitHeader();
  kit.tables.clear();
  kit.tableEntry = KitTableEntry();
  kit.entity = KitEntity();
  kit.diag = KitDiagnostics();
}

void kitInit(KitSession& kit) {
  kitCloseDwg(kit);
  resetRecords(kit);
}


int kitOpenDwgMemory(KitSession& kit, std::vector<uint8_t> bytes) {
  kitCloseDwg(kit);
  resetRecords(kit);
  if (bytes.size() > maxDrawingBytes) return kitFail(kit, "file too large");
  kit.read.file = std::move(bytes);
  kit.read.open = true;
  return 1;
}

int kitOpenDwg(KitSession& kit, const std::string& path) {
  kitCloseDwg(kit);
  FileHandle f = openFileHandle(path, "rb");
  if (!f) return kitFail(kit, "cannot open " + path);
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f.get())) > 0) {
    if (bytes.size() + n > maxDrawingBytes) return kitFail(kit, "file too large");
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  if (std::ferror(f.get())) return kitFail(kit, "cannot read " + path);
  return kitOpenDwgMemory(kit, std::move(bytes));
}

// The records stay as they are (the writer may still use them); only the
// reader's hold on the file ends. The next open resets them.
void kitCloseDwg(KitSession& kit) { kit.read = KitReadState(); }
