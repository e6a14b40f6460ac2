// Large drawings for the archiving benchmark (run_large_drawing_bench.sh):
//
//   large_drawing_bench write DIR      writes the benchmark's drawings into DIR
//   large_drawing_bench shape PATH key=value ...
//                                      writes one drawing of that shape (see
//                                      LargeDrawingShape; keys in lower case)
//   large_drawing_bench compare A B [exact] [q BITS] [handles] [r10]
//                                      compares two drawings in our reader;
//                                      exit status 1 when they differ
//   large_drawing_bench add LIB [options] FILES...
//   large_drawing_bench add-unverified LIB [options] FILES...
//                                      runs qorpak in-process and prints its
//                                      processor seconds; add-unverified
//                                      leaves out the verification of the
//                                      drawings added (what adding cost
//                                      before it)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <ctime>

#include "platform/fatal.h"
#include "tools/coding_run.h"
#include "tools/command_line.h"
#include "tests/large_drawings.h"

namespace {



LargeDrawingShape big(int version) {
  LargeDrawingShape s;
  s.kitVersion = version;
  s.entities = 60000;
  s.polylines = 40;
  s.vertices = 2000;
  s.inserts = 2000;
  s.attribs = 4;
  s.layers = 300;
  s.styles = 200;
  s.linetypes = 200;
  s.blocks = 300;
  s.nesting = 40;
  s.bigBlock = 3000;
  s.firstHandle = version >= 4 ? 0xFFFFF000ull : 0xFFF0ull;
  s.xdataBytes = version >= 4 ? 16000 : 0;
  s.textLength = 250;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && !std::strcmp(argv[1], "write")) {
    for (auto [name, version] : {std::pair<const char*, int>{"BIG12.DWG", 4}, {"BIG10.DWG", 3}}) {
      std::string path = std::string(argv[2]) + "/" + name;
      long n = writeLargeDrawing(path, big(version));
      std::printf("%s: %ld entities\n", path.c_str(), n);
    }
    return 0;
  }
  if (argc >= 3 && !std::strcmp(argv[1], "shape")) {
    LargeDrawingShape s;
    for (int k = 3; k < argc; ++k) {
      std::string a = argv[k];
      size_t eq = a.find('=');
      if (eq == std::string::npos) continue;
      std::string key = a.substr(0, eq);
      unsigned long long v = std::strtoull(a.c_str() + eq + 1, nullptr, 0);
      if (key == "version") s.kitVersion = int(v);
      else if (key == "entities") s.entities = int(v);
      else if (key == "polylines") s.polylines = int(v);
      else if (key == "vertices") s.vertices = int(v);
      else if (key == "inserts") s.inserts = int(v);
      else if (key == "attribs") s.attribs = int(v);
      else if (key == "layers") s.layers = int(v);
      else if (key == "styles") s.styles = int(v);
      else if (key == "linetypes") s.linetypes = int(v);
      else if (key == "blocks") s.blocks = int(v);
      else if (key == "nesting") s.nesting = int(v);
      else if (key == "bigblock") s.bigBlock = int(v);
      else if (key == "handle") s.firstHandle = uint64_t(v);
      else if (key == "xdata") s.xdataBytes = int(v);
      else if (key == "text") s.textLength = int(v);
      else if (key == "layer0color") s.layerZeroColor = int(v);
      else { std::fprintf(stderr, "unknown %s\n", key.c_str()); return 2; }
    }
    long n = writeLargeDrawing(argv[2], s);
    std::printf("%s: %ld entities\n", argv[2], n);
    return 0;
  }
  if (argc >= 4 && !std::strcmp(argv[1], "compare")) {
    LargeCompare how;
    for (int k = 4; k < argc; ++k) {
      if (!std::strcmp(argv[k], "exact")) how.exact = true;
      else if (!std::strcmp(argv[k], "handles")) how.handles = true;
      else if (!std::strcmp(argv[k], "r10")) how.release10 = true;
      else if (!std::strcmp(argv[k], "q") && k + 1 < argc) how.quantBits = std::atoi(argv[++k]);
    }
    std::string diff;
    try {
      diff = compareLargeDrawings(argv[2], argv[3], how, 10);
    } catch (const RunExit&) {
      diff = "a drawing could not be read\n";
    }
    std::fputs(diff.empty() ? "same\n" : diff.c_str(), stdout);
    return diff.empty() ? 0 : 1;
  }
  if (argc >= 3 && (!std::strcmp(argv[1], "add") || !std::strcmp(argv[1], "add-unverified"))) {
    RunState run;
    run.coding.verifyAdding = !std::strcmp(argv[1], "add");
    // argv[1] stands in for the program name.
    // Processor seconds, which a busy machine disturbs less than wall time.
    std::clock_t started = std::clock();
    int status = runProgram([&] { return runCompressTool(argc - 1, argv + 1, run); });
    double all = static_cast<double>(std::clock() - started) / CLOCKS_PER_SEC;
    std::fprintf(stderr, "\n%.3f\n", all);
    return status;
  }
  std::fprintf(stderr, "usage: large_drawing_bench write DIR | add[-unverified] LIB [options] FILES... | compare A B [exact] [q BITS] [handles] [r10]\n");
  return 2;
}
