// Writing speed of the DWG kit: the largest sample drawing is read once into
// memory, then written again and again through the writing operations (as
// release 12, and as release 10). Prints MB/s of output.
//
//   write_bench [DRAWING.DWG] [SECONDS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "access/drawing_tables.h"
#include "dwgkit/dwg_write.h"
#include "dwgkit/kit.h"

namespace {

// One entity with the place it came from. The list keeps the entity section first, then the blocks
// by rising table index, and writeAll relies on that order.
struct Held {
  int block;  // -1: entity section
  KitEntity entity;
};

std::vector<Held> readAll() {
  KitSession& kit = drawingState.kit;
  std::vector<Held> out;
  auto walk = [&](int block) {
    kitRewindEntities(kit);
    while (kitNextEntity(kit) == 1) {
      // The inner loop is empty because the calls are made for their effect on the session: the
      // xdata is stepped through to its end before the body is read.
      if (kit.entity.hasXdata && kitReadXdataStart(kit))
        while (kitNextXdataItem(kit)) {
        }
      kitReadEntityBody(kit);
      // Stored as a copy, since the next entity is read into the same kit.entity.
      out.push_back({block, kit.entity});
    }
  };
  walk(-1);
  for (size_t k = 0; k < kit.tables[kitBlockTable].size(); ++k) {
    // Skipped blocks keep their index: if block 1 is deleted, the entries carry 0 and 2.
    if (kit.tables[kitBlockTable][k].deleted || !kitSeekBlock(kit, static_cast<int>(k))) continue;
    walk(static_cast<int>(k));
    kitEndBlock(kit);
  }
  return out;
}

void writeAll(const std::string& path, const std::vector<Held>& held, int version) {
  KitSession& kit = drawingState.kit;
  KitWriterState w;
  kitCreateDwg(w, kit, path, 4096);
  kitSetVersion(w, version);
  kitWriteHeader(w);
  kitBeginEntities(w);
  size_t i = 0;
  auto put = [&w](const KitEntity& e) {
    // The put calls take only the writer, so the entity, and below each xdata item, is handed over
    // through the shared session.
    kit.entity = e;
    kitPutEntityCommon(w);
    if (!e.xdata.empty()) {
      kitBeginXdata(w);
      for (const KitXdataItem& item : e.xdata) {
        kit.entity.xd = item;
        kitPutXdataItem(w);
      }
    }
    kitPutEntityBody(w);
    kitEndEntity(w);
  };
  // Stops at the first block entity; i carries on in the loop after the tables.
  for (; i < held.size() && held[i].block < 0; ++i) put(held[i].entity);
  kitPutTables(w);
  int current = -1;
  for (; i < held.size(); ++i) {
    // A new block starts whenever the index changes, so the entities of one block must be
    // adjacent. Indexes 0, 0, 2 begin two blocks; a block without entities is not begun at all.
    if (held[i].block != current) {
      current = held[i].block;
      kitBeginBlockEntities(w, current);
    }
    put(held[i].entity);
  }
  kitFinishDwg(w);
}

}  // namespace

int main(int argc, char** argv) {
  KitSession& kit = drawingState.kit;
  std::string in = argc > 1 ? argv[1] : QOR_SOURCE_DIR "/../shared/dwg-samples/r12/ACEB10.dwg";
  double seconds = argc > 2 ? std::atof(argv[2]) : 2.0;
  kitInit(kit);
  // The session stays open until the end, because writeAll works through it as well.
  if (!kitOpenDwg(kit, in) || !kitReadHeader(kit)) {
    std::fprintf(stderr, "cannot read %s\n", in.c_str());
    return 1;
  }
  std::vector<Held> held = readAll();
  std::string out = (std::filesystem::temp_directory_path() / "qor_write_bench.dwg").string();
  for (int version : {4, 3}) {
    using clock = std::chrono::steady_clock;
    auto start = clock::now();
    double elapsed = 0;
    uint64_t bytes = 0;
    int runs = 0;
    // Runs at least once, even when SECONDS is 0, and each pass writes to the same path. Forty
    // writes of 250,000 bytes in 2 s print as 5.0 MB/s.
    do {
      writeAll(out, held, version);
      bytes += std::filesystem::file_size(out);
      ++runs;
      elapsed = std::chrono::duration<double>(clock::now() - start).count();
    } while (elapsed < seconds);
    std::printf("%s as %s: %zu entities, %d writes, %.1f MB/s\n", in.c_str(),
                version == 4 ? "AC1009" : "AC1006", held.size(), runs, bytes / elapsed / 1e6);
  }
  std::filesystem::remove(out);
  kitCloseDwg(kit);
  return 0;
}
