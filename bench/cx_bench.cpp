// Cx benchmark: for each file of the r12 samples and for all sample drawings
// together, the packed size and the pack and unpack throughput of Cx methods
// 1, 2 and 3 in stream chunks (and of the reference coder with method 3),
// beside gzip -9, xz -9e and zstd -19 run on the same bytes in the same run.
//
// The external tools run as processes; their throughput is net of the
// process start, measured by running the same command on an empty input.
// Every time is the fastest of several repetitions.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "compress/cx_coder.h"
#include "tests/cx_reference.h"

// Measures packing in-process and through external commands with one yardstick. main collects the
// inputs, times each command on an empty file and hands those base times to measure once per
// input. There packStream and unpackStream, or runTool, must first reproduce the input; only then
// are they timed as jobs. The rows come back with the in-process coders first and the commands
// after them, in the order of the tools table, which the base times share by index. A failed run
// or a wrong round trip ends the process, so no figure is printed for it.
extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Reads to the end of the stream. A file that cannot be opened gives an empty vector, not an
// error.
Bytes readFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& p, const Bytes& b) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Fastest run of `body`, repeated for at least `minSeconds` and 3 times.
double fastest(const std::function<void()>& body, double minSeconds = 0.3) {
  double best = 1e30, total = 0;
  // Both conditions must be met before the loop ends: with minSeconds at 0.06 a 50 ms body still
  // runs three times, and a 1 ms body about 60 times.
  for (int n = 0; n < 3 || total < minSeconds; ++n) {
    auto t0 = Clock::now();
    body();
    double t = std::chrono::duration<double>(Clock::now() - t0).count();
    best = std::min(best, t);
    total += t;
    // Caps the repetitions for bodies so short that their summed time would hardly reach
    // minSeconds.
    if (n > 2000) break;
  }
  return best;
}

using PackFn = int32_t (*)(int, uint8_t*, int32_t, const uint8_t*, int32_t, void*, int32_t);
using UnpackFn = int32_t (*)(uint8_t*, int32_t, const uint8_t*, int32_t, void*, int32_t);

// The chunk framing of the stream driver, in memory: chunks of 32,000
// (methods 1 and 3) or 24,000 bytes (method 2), buffers and work area sized
// as the driver sizes them, a chunk kept unpacked when it does not shrink.
Bytes packStream(const Bytes& in, int method, PackFn pack) {
  const int32_t chunk = method == 2 ? 24000 : 32000;
  const int64_t length = static_cast<int64_t>(in.size());
  // A stream that fits in one chunk gets a buffer 300 bytes longer than itself, but no longer than
  // a chunk: 1,000 bytes give 1,300, while 31,900 give 32,000. The work area follows this size
  // within the coder's limits.
  const int32_t b = length <= chunk ? static_cast<int32_t>(std::min<int64_t>(length + 300, chunk)) : chunk;
  const int32_t w = std::clamp(b, cxMinPackWork, cxMaxPackWork);
  Bytes out(static_cast<size_t>(b) + cxOutputSlack);
  // The work size w counts bytes but the elements are 16 bits wide; the extra element covers an
  // odd w.
  std::vector<uint16_t> work(static_cast<size_t>(w) / 2 + 1);
  Bytes stream;
  // Room for the worst case, in which every chunk is kept unpacked and adds only its 4-byte
  // header, so the timed loop does not reallocate the stream.
  stream.reserve(in.size() + in.size() / 16 + 64);
  for (int64_t at = 0; at < length; at += chunk) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(length - at, chunk));
    // The chunk's own length is passed as the output limit, so a usable result lies between 0 and
    // n.
    const int32_t c = pack(method, out.data(), n, in.data() + at, n, work.data(), w);
    if (c < 0 || c > n) {
      std::fprintf(stderr, "pack failed\n");
      std::exit(1);
    }
    // Both lengths are stored low byte first in 16 bits, which a chunk of at most 32,000 fits. For
    // n = 32,000 and c = 10,000 the header is 00 7D 10 27.
    const uint8_t head[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(c),
                             static_cast<uint8_t>(c >> 8)};
    stream.insert(stream.end(), head, head + 4);
    // Equal lengths are the only mark of an unpacked chunk, so a result of exactly n bytes must be
    // replaced by the input bytes; unpackStream would copy it without decoding.
    const uint8_t* src = c == n ? in.data() + at : out.data();
    stream.insert(stream.end(), src, src + c);
  }
  return stream;
}

// Expects whole chunks as packStream frames them, and steps by the stored length c, not by the
// unpacked length n. An empty stream gives empty output.
Bytes unpackStream(const Bytes& stream, UnpackFn unpack) {
  Bytes out;
  std::vector<uint16_t> work(5220 / 2);
  Bytes buffer;
  for (size_t at = 0; at + 4 <= stream.size();) {
    const uint32_t n = stream[at] | (stream[at + 1] << 8);
    const uint32_t c = stream[at + 2] | (stream[at + 3] << 8);
    at += 4;
    if (c == n) {
      out.insert(out.end(), stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(at + c));
    } else {
      // The buffer is 300 bytes longer than the chunk; only its first n bytes go to the output.
      buffer.resize(n + 300);
      if (unpack(buffer.data(), static_cast<int32_t>(n), stream.data() + at, static_cast<int32_t>(c), work.data(),
                 cxMinUnpackWork) != static_cast<int32_t>(n)) {
        std::fprintf(stderr, "unpack failed\n");
        std::exit(1);
      }
      out.insert(out.end(), buffer.begin(), buffer.begin() + n);
    }
    at += c;
  }
  return out;
}

// Runs argv with stdin from inPath and stdout to outPath; seconds taken.
double runTool(const std::vector<std::string>& argv, const fs::path& inPath, const fs::path& outPath) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child gets the two files as descriptors 0 and 1 and keeps the parent's standard error.
  // Truncating matters because output paths are reused: the tail of a longer earlier result would
  // otherwise remain.
  posix_spawn_file_actions_addopen(&fa, 0, inPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The pointers refer to the strings in argv, which outlive the call; the list must end in a null
  // pointer.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The clock covers spawning, running and waiting, so the time includes the process start that
  // netTime later subtracts.
  auto t0 = Clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) {
    std::fprintf(stderr, "cannot run %s\n", args[0]);
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  double t = std::chrono::duration<double>(Clock::now() - t0).count();
  posix_spawn_file_actions_destroy(&fa);
  // Death by a signal counts as failure as well as a non-zero exit status, so a returned time
  // belongs to a completed run.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", args[0]);
    std::exit(1);
  }
  return t;
}

struct Row {
  std::string coder;
  size_t packed;
  double packSeconds, unpackSeconds;  // net; 0 when lost in the process start
};

// A tool's net time, or 0 when the run took hardly longer than starting the
// process on an empty input (no throughput can be told then).
double netTime(double measured, double start) {
  // With a start of 4 ms a measured 10 ms gives 6 ms. With a start of 9.5 ms the remaining 0.5 ms
  // is below a tenth of the measured time and becomes 0.
  const double net = measured - start;
  return net > 0.1 * measured ? net : 0;
}

// Argument lists for runTool, program name first; both commands must work as filters from standard
// input to standard output.
struct Tool {
  const char* name;
  std::vector<std::string> pack, unpack;
};

// The position in this table links a tool to its entry in bases and to its row after the coders.
// The -T1 option holds xz to one thread.
const Tool tools[] = {
    {"gzip -9", {"gzip", "-9", "-c", "-n"}, {"gzip", "-d", "-c"}},
    {"xz -9e", {"xz", "-9e", "-T1", "-c"}, {"xz", "-d", "-T1", "-c"}},
    {"zstd -19", {"zstd", "-19", "-q", "-c"}, {"zstd", "-d", "-q", "-c"}},
};

struct ToolBase {
  double pack, unpack;  // process start and end, empty input
};

std::vector<Row> measure(const Bytes& data, const fs::path& scratch, const std::vector<ToolBase>& bases) {
  struct Cx {
    const char* name;
    int method;
    PackFn pack;
    UnpackFn unpack;
  };
  // Captureless lambdas convert to the plain function pointers that PackFn and UnpackFn require.
  const Cx coders[] = {{"Cx 1", 1, cxPack, cxUnpack},
                       {"Cx 2", 2, cxPack, cxUnpack},
                       {"Cx 3", 3, cxPack, cxUnpack},
                       {"Cx 3 reference", 3,
                        [](int m, uint8_t* o, int32_t c, const uint8_t* i, int32_t n, void* w, int32_t ws) {
                          return cxref::pack(m, o, c, i, n, w, ws);
                        },
                        [](uint8_t* o, int32_t e, const uint8_t* i, int32_t n, void* w, int32_t ws) {
                          return cxref::unpack(o, e, i, n, w, ws);
                        }}};
  const fs::path in = scratch / "input", packed = scratch / "packed", back = scratch / "back";
  writeFile(in, data);

  // Every measurement as a job; the jobs run in turns, several rounds, and
  // each keeps its fastest time, so that a busy spell of the machine does
  // not fall on one coder alone.
  std::vector<Row> rows;
  // The unpack jobs refer to this vector and index it when they run, so it must stay filled and
  // unchanged until the last round.
  std::vector<Bytes> streams;
  struct Job {
    size_t row;
    bool pack;
    std::function<void()> body;
  };
  std::vector<Job> jobs;
  for (const Cx& c : coders) {
    Bytes stream = packStream(data, c.method, c.pack);
    if (unpackStream(stream, c.unpack) != data) {
      std::fprintf(stderr, "%s does not round-trip\n", c.name);
      std::exit(1);
    }
    // The huge starting times lose to the first real measurement when the minimum is taken.
    rows.push_back({c.name, stream.size(), 1e30, 1e30});
    streams.push_back(std::move(stream));
  }
  for (size_t k = 0; k < std::size(coders); ++k) {
    const Cx& c = coders[k];
    jobs.push_back({k, true, [&data, c] { (void)packStream(data, c.method, c.pack); }});
    jobs.push_back({k, false, [&streams, k, c] { (void)unpackStream(streams[k], c.unpack); }});
  }
  for (size_t i = 0; i < std::size(tools); ++i) {
    const Tool& t = tools[i];
    runTool(t.pack, in, packed);
    runTool(t.unpack, packed, back);
    if (readFile(back) != data) {
      std::fprintf(stderr, "%s does not round-trip\n", t.name);
      std::exit(1);
    }
    rows.push_back({t.name, static_cast<size_t>(fs::file_size(packed)), 1e30, 1e30});
    // Each tool needs its own packed copy, because the pack jobs of all tools keep overwriting the
    // shared file "packed" between the unpack jobs.
    const fs::path toolPacked = scratch / ("packed" + std::to_string(i));
    fs::copy_file(packed, toolPacked, fs::copy_options::overwrite_existing);
    const size_t row = rows.size() - 1;
    jobs.push_back({row, true, [&t, in, packed] { runTool(t.pack, in, packed); }});
    jobs.push_back({row, false, [&t, toolPacked, back] { runTool(t.unpack, toolPacked, back); }});
  }
  // Five rounds of at least three runs give each job at least 15 runs.
  for (int round = 0; round < 5; ++round) {
    for (const Job& j : jobs) {
      double& best = j.pack ? rows[j.row].packSeconds : rows[j.row].unpackSeconds;
      best = std::min(best, fastest(j.body, 0.06));
    }
  }
  // Subtraction comes after the minimum is found and touches the tool rows only, since the Cx
  // coders start no process.
  for (size_t i = 0; i < std::size(tools); ++i) {
    Row& r = rows[std::size(coders) + i];
    r.packSeconds = netTime(r.packSeconds, bases[i].pack);
    r.unpackSeconds = netTime(r.unpackSeconds, bases[i].unpack);
  }
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path samples = argc > 1 ? fs::path(argv[1]) : fs::path(QOR_SOURCE_DIR) / ".." / "shared" / "dwg-samples";
  if (!fs::is_directory(samples / "r12")) {
    std::fprintf(stderr, "no samples at %s\n", samples.c_str());
    return 1;
  }
  struct Input {
    std::string name;
    Bytes data;
  };
  std::vector<Input> inputs;
  std::vector<fs::path> r12;
  for (const auto& e : fs::directory_iterator(samples / "r12"))
    if (e.is_regular_file()) r12.push_back(e.path());
  // Directory iteration has no defined order; sorting keeps the table, and below the joined bytes
  // of all drawings, the same from run to run.
  std::sort(r12.begin(), r12.end());
  for (const auto& p : r12) inputs.push_back({"r12/" + p.filename().string(), readFile(p)});
  std::vector<fs::path> drawings;
  for (const auto& e : fs::recursive_directory_iterator(samples)) {
    std::string ext = e.path().extension().string();
    if (e.is_regular_file() && (ext == ".dwg" || ext == ".DWG")) drawings.push_back(e.path());
  }
  std::sort(drawings.begin(), drawings.end());
  Input all{"all " + std::to_string(drawings.size()) + " drawings", {}};
  for (const auto& p : drawings) {
    Bytes b = readFile(p);
    all.data.insert(all.data.end(), b.begin(), b.end());
  }
  inputs.push_back(std::move(all));

  // This must be a writable array, as mkdtemp puts the generated name into it.
  char dirTemplate[] = "/tmp/cx_bench_XXXXXX";
  const fs::path scratch = mkdtemp(dirTemplate);
  const fs::path empty = scratch / "empty", emptyPacked = scratch / "empty.packed", sink = scratch / "sink";
  writeFile(empty, {});
  std::vector<ToolBase> bases;
  for (const Tool& t : tools) {
    // The pack runs come first because their output, a valid packed form of nothing, is the input
    // of the unpack runs.
    double p = fastest([&] { runTool(t.pack, empty, emptyPacked); }, 0.3);
    double u = fastest([&] { runTool(t.unpack, emptyPacked, sink); }, 0.3);
    bases.push_back({p, u});
  }

  std::printf("%-28s %-15s %9s %9s %7s %10s %10s\n", "input", "coder", "bytes", "packed", "ratio", "pack MB/s",
              "unpack MB/s");
  double fastPack = 0, fastUnpack = 0, refPack = 0, refUnpack = 0;
  for (const Input& input : inputs) {
    std::vector<Row> rows = measure(input.data, scratch, bases);
    for (const Row& r : rows) {
      const double mb = static_cast<double>(input.data.size()) / 1e6;
      // Formats megabytes of 1,000,000 input bytes per second, for packing and unpacking alike. A
      // net time of 0 becomes a dash of the same width, which also avoids a division by zero.
      auto rate = [&](double seconds) {
        char text[32];
        if (seconds > 0)
          std::snprintf(text, sizeof text, "%10.2f", mb / seconds);
        else
          std::snprintf(text, sizeof text, "%10s", "-");
        return std::string(text);
      };
      std::printf("%-28s %-15s %9zu %9zu %6.1f%% %s %s\n", input.name.c_str(), r.coder.c_str(), input.data.size(),
                  r.packed, 100.0 * static_cast<double>(r.packed) / static_cast<double>(input.data.size()),
                  rate(r.packSeconds).c_str(), rate(r.unpackSeconds).c_str());
      // Rows are picked by the exact names given in measure, so a renamed coder would drop out of
      // the summary. Times are summed before dividing, which gives large inputs more weight than
      // small ones.
      if (r.coder == "Cx 3") fastPack += r.packSeconds, fastUnpack += r.unpackSeconds;
      if (r.coder == "Cx 3 reference") refPack += r.packSeconds, refUnpack += r.unpackSeconds;
    }
  }
  std::printf("\nCx 3 fast coder vs reference coder, summed over all inputs: pack %.1fx, unpack %.1fx faster.\n",
              refPack / fastPack, refUnpack / fastUnpack);
  std::printf("Tool process start (empty input, subtracted): ");
  for (size_t i = 0; i < std::size(tools); ++i)
    std::printf("%s%s %.1f/%.1f ms", i ? ", " : "", tools[i].name, bases[i].pack * 1e3, bases[i].unpack * 1e3);
  std::printf(" (pack/unpack); \"-\": the run took hardly longer than that.\n");
  fs::remove_all(scratch);
  return 0;
}
