// Reading speed of drawings: loadDrawing plus a full walk of the entity
// section and every block definition, in MB/s per sample, beside the time
// `xz -9e` takes to compress the same file. The target is a reading time
// under a tenth of xz's.
//
// Usage: read_bench [SAMPLES_DIR]   (default: $QOR_SAMPLES or the samples
// beside the source tree); bench/run_read_bench.sh builds and runs it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "access/drawing_tables.h"
#include "access/entity_read.h"
#include "platform/console.h"
#include "base/run_settings.h"
#include "tools/run_output.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Reads every entity after `from` (null: the start of the entity section).
void walkFrom(const EntityName* from) {
  EntityName name = from ? *from : EntityName{};
  const EntityName* at = from;
  for (;;) {
    EntityName next;
    Result<EntityStep> step = entityNext(drawingState, at, &next);
    if (step.failed() || step.value() != EntityStep::entity) return;
    name = next;
    at = &name;
    Result<ItemList> list = entityGet(drawingState, &name, runSettings.xdataApps.head());
    if (list.failed() || !list.value()) return;
  }
}

// One complete read; false when the drawing did not load.
bool readOnce(const std::string& path) {
  if (!drawingLoaded(loadDrawing(drawingState, path, accessOptionsOf(runSettings)))) return false;
  walkFrom(nullptr);
  std::vector<std::string> names;
  for (const BlockEntry& b : drawingState.blocks) {
    if (!b.deleted) names.push_back(b.name);
  }
  for (const std::string& name : names) {
    Result<ItemList> block = blockSearch(drawingState, name);
    if (block.failed() || !block.value()) continue;
    EntityName self = findItem(block.value().head(), -2)->value.name;
    walkFrom(&self);
  }
  closeDrawing(drawingState);
  return true;
}

double xzSeconds(const std::string& path) {
  std::string cmd = "xz -9e -c '" + path + "' > /dev/null 2>&1";
  auto a = Clock::now();
  int rc = std::system(cmd.c_str());
  auto b = Clock::now();
  return rc == 0 ? seconds(a, b) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1               ? argv[1]
                    : std::getenv("QOR_SAMPLES") ? std::getenv("QOR_SAMPLES")
                                                 : QOR_SOURCE_DIR "/../shared/dwg-samples";
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    std::string ext = e.path().extension().string();
    if (e.is_regular_file() && (ext == ".dwg" || ext == ".DWG") &&
        e.path().string().find("/unsupported/") == std::string::npos) {
      files.push_back(e.path().string());
    }
  }
  std::sort(files.begin(), files.end());
  runSettings.xdataApps.append(newItem(ctString))->text.assign(1, '*');

  std::printf("%-50s %9s %9s %11s %11s %7s\n", "drawing", "bytes", "MB/s", "read ms", "xz -9e ms",
              "ratio");
  double totalBytes = 0, totalRead = 0, totalXz = 0, worst = 0;
  for (const std::string& f : files) {
    double bytes = static_cast<double>(std::filesystem::file_size(f));
    int reps = 0;
    auto a = Clock::now();
    double t = 0;
    {
      ConsoleCapture quiet;
      do {
        if (!readOnce(f)) break;
        ++reps;
        t = seconds(a, Clock::now());
      } while (t < 0.2 && reps < 100000);
    }
    if (reps == 0) {
      std::printf("%-50s not readable\n", f.c_str());
      continue;
    }
    double per = t / reps;
    double xz = xzSeconds(f);
    double ratio = xz > 0 ? per / xz : 0;
    worst = std::max(worst, ratio);
    totalBytes += bytes;
    totalRead += per;
    if (xz > 0) totalXz += xz;
    std::string shown = f.size() > 50 ? "..." + f.substr(f.size() - 47) : f;
    std::printf("%-50s %9.0f %9.1f %11.3f %11.1f %7.4f\n", shown.c_str(), bytes,
                bytes / per / 1e6, per * 1e3, xz * 1e3, ratio);
  }
  std::printf("\nall %zu drawings: %.0f bytes, %.1f MB/s, read %.1f ms, xz -9e %.1f ms, ratio %.4f "
              "(worst %.4f; target below 0.1)\n",
              files.size(), totalBytes, totalRead > 0 ? totalBytes / totalRead / 1e6 : 0,
              totalRead * 1e3, totalXz * 1e3, totalXz > 0 ? totalRead / totalXz : 0, worst);
  return 0;
}
