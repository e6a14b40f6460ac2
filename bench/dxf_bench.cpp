// DXF writing speed: each sample drawing is read once into item lists, then
// written as DXF (header, tables, blocks, entities, 16 digits) again and
// again; the figure is megabytes of DXF text per second and milliseconds per
// file. The reading is not timed.
//
// Usage: dxf_bench [SAMPLES_DIR [REPEATS]]   (default: $QOR_SAMPLES or the
// samples beside the source tree, 20 repeats); bench/run_dxf_bench.sh builds
// and runs it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "access/drawing_tables.h"
#include "base/item.h"
#include "output/dwg_writer.h"
#include "output/dxf_writer.h"
#include "platform/console.h"
#include "tests/drawing_read_source.h"
#include "base/run_settings.h"
#include "tools/run_state.h"

namespace {

using Clock = std::chrono::steady_clock;

// Hands out copies of lists read once, so that every pass writes the same.
struct CopySource : DrawingSource {
  std::vector<ItemList> entities;
  std::vector<std::string> names;
  std::vector<std::vector<ItemList>> blocks;
  int blockCount() const override { return static_cast<int>(blocks.size()); }
  uint8_t blockFlags(int) const override { return 0; }
  std::string blockName(int k) const override { return names[k]; }
  static void copyAll(const std::vector<ItemList>& from, std::vector<ItemList>& out) {
    for (const ItemList& l : from) out.emplace_back(copyItemList(l.head()));
  }
  bool drawingEntities(std::vector<ItemList>& out) override {
    copyAll(entities, out);
    return true;
  }
  bool blockEntities(int k, std::vector<ItemList>& out) override {
    copyAll(blocks[k], out);
    return true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const char* env = std::getenv("QOR_SAMPLES");
  std::string dir = argc > 1 ? argv[1] : env ? env : QOR_SOURCE_DIR "/../shared/dwg-samples";
  int repeats = argc > 2 ? std::atoi(argv[2]) : 20;
  std::string out = (std::filesystem::temp_directory_path() / "qor_dxf_bench.dxf").string();
  RunState run;
  resetRunSettings();
  runSettings.dxfDigits = 16;
  runSettings.extractTool = true;
  runSettings.xdataApps.append(newItem(ctString))->text = "*";
  std::printf("%-28s %10s %10s %10s\n", "drawing", "DXF bytes", "ms/file", "MB/s");
  for (const char* name : {"r12/ACEB10", "r12/entities-2d", "r12/entities-3d", "r10/entities",
                           "r9/entities", "r2.6/dim", "r2.6/entities"}) {
    std::string dwg = dir + "/" + name + ".dwg";
    if (!std::filesystem::exists(dwg) || !drawingLoaded(loadDrawing(dwg, accessOptionsOf(runSettings)))) {
      std::printf("%-28s not readable\n", name);
      continue;
    }
    CopySource source;
    {
      DrawingReadSource reader;
      reader.drawingEntities(source.entities);
      for (int k = 0; k < reader.blockCount(); ++k) {
        source.names.push_back(reader.blockName(k));
        source.blocks.emplace_back();
        reader.blockEntities(k, source.blocks.back());
      }
    }
    auto start = Clock::now();
    for (int i = 0; i < repeats; ++i) writeDxf(outputFor(run.output, runSettings), out, true, source).ignore();
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    double bytes = static_cast<double>(std::filesystem::file_size(out));
    std::printf("%-28s %10.0f %10.2f %10.1f\n", name, bytes, 1000 * secs / repeats,
                bytes * repeats / secs / 1e6);
    closeDrawing();
  }
  std::filesystem::remove(out);
  return 0;
}
