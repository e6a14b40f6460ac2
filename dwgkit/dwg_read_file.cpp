// The open drawing: opening, closing, the shared records.
#include <cstdio>

#include "dwgkit/dwg_read_state.h"
#include "platform/file_ops.h"

KitHeader kitHeader;
KitTables kitTables;
KitTableEntry kitTableEntry;
KitEntity kitEntity;
KitDiagnostics kitDiag;
KitReadState kitState;

// Drawings of these releases stay far below this; a larger file is refused
// rather than read into memory.
static constexpr uint64_t maxDrawingBytes = 512u << 20;

int kitFail(const std::string& what) {
  kitDiag.error = what;
  return 0;
}

void kitSectionBounds(int section, size_t& begin, size_t& end) {
  switch (section) {
    case kitSecBlocks:
      begin = kitHeader.blocksStart;
      end = begin + kitHeader.blocksSize();
      break;
    case kitSecExtras:
      begin = kitHeader.extrasStart;
      end = begin + kitHeader.extrasSize();
      break;
    default:
      begin = kitHeader.entitiesStart;
      end = kitHeader.entitiesEnd;
      break;
  }
}

static void resetRecords() {
  kitHeader = KitHeader();
  kitTables.clear();
  kitTableEntry = KitTableEntry();
  kitEntity = KitEntity();
  kitDiag = KitDiagnostics();
}

void kitInit() {
  kitCloseDwg();
  resetRecords();
}


int kitOpenDwgMemory(std::vector<uint8_t> bytes) {
  kitCloseDwg();
  resetRecords();
  if (bytes.size() > maxDrawingBytes) return kitFail("file too large");
  kitState.file = std::move(bytes);
  kitState.open = true;
  return 1;
}

int kitOpenDwg(const std::string& path) {
  kitCloseDwg();
  FileHandle f = openFileHandle(path, "rb");
  if (!f) return kitFail("cannot open " + path);
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f.get())) > 0) {
    if (bytes.size() + n > maxDrawingBytes) return kitFail("file too large");
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  if (std::ferror(f.get())) return kitFail("cannot read " + path);
  return kitOpenDwgMemory(std::move(bytes));
}

// The records stay as they are (the writer may still use them); only the
// reader's hold on the file ends. The next open resets them.
void kitCloseDwg() { kitState = KitReadState(); }
