// Damaged drawing members through the real extract tool: libraries that the
// compress tool wrote for sample drawings (prototype drawings, stored tables
// and system variables, shared records) get flipped and truncated bytes in
// the entity member, a block record, the prototype member, the system
// variables and the handle seed; every extraction must end with one of the
// tool's messages and statuses, never a crash, a hang, a sanitizer report or
// an unbounded allocation, and a failed drawing leaves no output file.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <cstring>
#include <optional>

#include "compress/cx_coder.h"
#include "tests/archive_harness.h"
#include "tests/dxf_reader.h"

namespace {
using namespace archive_harness;

// ---- Reading a library's layout -------------------------------------------

uint32_t get32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + size_t(i)]);
  return v;
}
uint16_t get16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8));
}
void put16(std::string& b, uint32_t v) {
  b += static_cast<char>(v & 0xFF);
  b += static_cast<char>((v >> 8) & 0xFF);
}

constexpr size_t kHeadOffset[] = {35, 40, 45, 50, 55, 60, 65};  // offset field of each table head
enum { slotB = 0, slotD = 4, slotM = 6 };

struct Layout {
  std::string bytes;
  int version = 30;
  int kind = 2;
};

// A member record found through the name tree: where it starts, where its
// stream starts, and the field that links to it.
struct MemberPlace {
  uint32_t record = 0, stream = 0, linkField = 0, depends = 0;
};

std::optional<MemberPlace> findMember(const Layout& l, const std::string& name) {
  const std::string& b = l.bytes;
  uint16_t h = hashOf(name);
  uint32_t linkField = uint32_t(kHeadOffset[slotB]);
  uint32_t at = get32(b, linkField);
  for (int guard = 0; at != 0 && guard < 10000; ++guard) {
    size_t n = static_cast<uint8_t>(b[at + 1]);
    std::string here = b.substr(at + 2, n);
    size_t links = at + 2 + n + (l.version >= 30 ? 1 : 0);
    if (here == name) {
      MemberPlace p;
      p.record = at;
      p.linkField = linkField;
      p.depends = get32(b, links + 16);
      p.stream = uint32_t(links + 20 + (l.kind == 2 ? 12 : 4));
      return p;
    }
    uint16_t r = hashOf(here);
    linkField = uint32_t(links + (r < h ? 0 : r > h ? 4 : 8));
    at = get32(b, linkField);
  }
  return std::nullopt;
}

// The names on the arrival chain, newest first.
std::vector<std::string> memberNames(const Layout& l) {
  std::vector<std::string> names;
  const std::string& b = l.bytes;
  for (uint32_t at = get32(b, kHeadOffset[5]); at != 0 && names.size() < 10000;) {
    size_t n = static_cast<uint8_t>(b[at + 1]);
    names.push_back(b.substr(at + 2, n));
    at = get32(b, at + 2 + n + (l.version >= 30 ? 1 : 0) + 12);
  }
  return names;
}

struct PropertyPlace {
  uint32_t record = 0, valueAt = 0;
  std::string value;
};

std::optional<PropertyPlace> findProperty(const Layout& l, const std::string& name) {
  const std::string& b = l.bytes;
  for (uint32_t at = get32(b, kHeadOffset[slotM]); at != 0;) {
    size_t n = static_cast<uint8_t>(b[at + 1]);
    size_t next = at + 2 + n;
    if (b.substr(at + 2, n) == name) {
      uint8_t length = static_cast<uint8_t>(b[next + 4]);
      return PropertyPlace{at, uint32_t(next + 4), b.substr(next + 5, length)};
    }
    at = get32(b, next);
  }
  return std::nullopt;
}

// The unpacked body of the chunked stream at `at`.
std::string unpackStream(const std::string& b, size_t at) {
  uint32_t length = get32(b, at);
  std::string out;
  std::vector<uint8_t> work(65536), buffer(32000);
  for (size_t p = at + 4; p < at + 4 + length;) {
    uint16_t unpacked = get16(b, p), stored = get16(b, p + 2);
    const uint8_t* in = reinterpret_cast<const uint8_t*>(b.data()) + p + 4;
    if (stored == unpacked) {
      out.append(reinterpret_cast<const char*>(in), stored);
    } else {
      int32_t got = cxUnpack(buffer.data(), unpacked, in, stored, work.data(), int32_t(work.size()));
      EXPECT_EQ(got, unpacked);
      out.append(reinterpret_cast<const char*>(buffer.data()), size_t(std::max(got, 0)));
    }
    p += 4 + stored;
  }
  return out;
}

// A stream of stored (not packed) chunks holding `data`.
std::string rawStream(const std::string& data) {
  std::string body;
  for (size_t i = 0; i < data.size(); i += 32000) {
    size_t n = std::min<size_t>(32000, data.size() - i);
    put16(body, uint32_t(n)), put16(body, uint32_t(n));
    body += data.substr(i, n);
  }
  std::string s;
  put32(s, uint32_t(body.size()));
  return s + body;
}

// The library with member `m` replaced by a copy holding `data`: the copy is
// appended and the tree link that led to the old record now leads to it.
std::string withMemberData(const Layout& l, const MemberPlace& m, const std::string& data) {
  std::string b = l.bytes;
  uint32_t at = uint32_t(b.size());
  b += l.bytes.substr(m.record, m.stream - m.record) + rawStream(data);
  patch32(b, m.linkField, at);
  return b;
}

// The library with a newer property of that name, hiding the old one.
std::string withProperty(const Layout& l, const std::string& name, const std::string& value,
                         const std::string* stream = nullptr) {
  std::string b = l.bytes;
  uint32_t at = uint32_t(b.size());
  b += static_cast<char>(19);
  b += static_cast<char>(name.size());
  b += name;
  put32(b, get32(b, kHeadOffset[slotM]));
  b += static_cast<char>(value.size());
  b += value;
  if (stream) b += rawStream(*stream);
  patch32(b, kHeadOffset[slotM], at);
  return b;
}

// ---- Damage ---------------------------------------------------------------

std::string flipped(std::string data, std::mt19937& gen) {
  if (data.empty()) return data;
  int flips = 1 + int(gen() % 4);
  for (int f = 0; f < flips; ++f) {
    size_t at = gen() % data.size();
    data[at] = static_cast<char>(data[at] ^ (1 + gen() % 255));
  }
  return data;
}

std::string truncated(const std::string& data, std::mt19937& gen) {
  return data.substr(0, data.empty() ? 0 : gen() % data.size());
}

// ---- Running many extractions side by side ------------------------------------

struct Case {
  std::string what;     // for messages
  std::string library;  // the damaged library's bytes
  std::vector<std::string> options;
  std::string output;  // the drawing's output file, relative to OUT
};

struct Outcome {
  int status = -1, signal = 0;
  bool timedOut = false;
  long maxRssKb = 0;
  std::string out, err;
  bool outputExists = false;
  int readBackStatus = -1;  // the written drawing read back: 0 readable, -1 not tried
  std::string readBackErr;
  std::vector<std::string> leftovers;
};

constexpr int kParallel = 3;
constexpr int kTimeoutSeconds = 60;
constexpr long kRssLimitKb = 1024 * 1024;

std::vector<Outcome> runAll(const fs::path& root, const std::vector<Case>& cases) {
  std::vector<Outcome> outcomes(cases.size());
  struct Running {
    size_t index;
    std::chrono::steady_clock::time_point started;
  };
  std::map<pid_t, Running> running;
  size_t next = 0;
  const std::string exe = binDir() + "/qorunpak";
  auto dirOf = [&](size_t i) { return root / ("case" + std::to_string(i)); };
  auto finish = [&](size_t i, int wstatus, const rusage& ru, bool timedOut) {
    Outcome& o = outcomes[i];
    fs::path d = dirOf(i);
    o.timedOut = timedOut;
    if (WIFEXITED(wstatus)) o.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) o.signal = WTERMSIG(wstatus);
    o.maxRssKb = ru.ru_maxrss;
    o.out = readAll(d / "stdout");
    o.err = readAll(d / "stderr");
    o.outputExists = fs::exists(d / "OUT" / cases[i].output);
    if (fs::exists(d / "dumprc")) {
      o.readBackStatus = std::stoi(readAll(d / "dumprc"));
      o.readBackErr = readAll(d / "dumperr");
    }
    if (o.outputExists && cases[i].output.ends_with(".DXF")) {
      std::vector<DxfPair> pairs;
      o.readBackStatus = readDxfPairs((d / "OUT" / cases[i].output).string(), &pairs) && !pairs.empty() &&
                                 pairs.back().code == 0 && dxfTrim(pairs.back().value) == "EOF"
                             ? 0
                             : 1;
    }
    for (auto& e : fs::recursive_directory_iterator(d)) {
      std::string name = e.path().filename().string();
      std::transform(name.begin(), name.end(), name.begin(), ::toupper);
      if (name.rfind("$ORLIB", 0) == 0) o.leftovers.push_back(e.path().string());
    }
    std::error_code ec;
    fs::remove_all(d, ec);
  };
  while (next < cases.size() || !running.empty()) {
    while (next < cases.size() && running.size() < kParallel) {
      fs::path d = dirOf(next);
      fs::create_directories(d / "OUT");
      writeAll(d / "LIB.QOR", cases[next].library);
      std::vector<std::string> args{exe, "LIB"};
      const std::string& output = cases[next].output;
      args.insert(args.end(), cases[next].options.begin(), cases[next].options.end());
      args.push_back("OUT\\");
      pid_t pid = fork();
      if (pid == 0) {
        if (chdir(d.c_str()) != 0) _exit(120);
        int in = open("/dev/null", O_RDONLY);
        int out = open("stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open("stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) _exit(121);
        dup2(in, 0), dup2(out, 1), dup2(err, 2);
#if defined(__SANITIZE_ADDRESS__)
        // No single allocation may be larger than a damaged file could
        // justify; a larger request is a sanitizer report.
        std::string asan = "max_allocation_size_mb=256:allocator_may_return_null=0";
        if (const char* old = std::getenv("ASAN_OPTIONS")) asan = std::string(old) + ":" + asan;
        setenv("ASAN_OPTIONS", asan.c_str(), 1);
#else
        rlimit rl{rlim_t(2) << 30, rlim_t(2) << 30};
        setrlimit(RLIMIT_AS, &rl);
#endif
        // A drawing written as DWG is read back by qordump (our reader) in
        // the same child.
        std::string script = "'" + exe + "'";
        for (size_t k = 1; k < args.size(); ++k) script += " '" + args[k] + "'";
        script += "; rc=$?; if [ $rc = 0 ] && [ -f 'OUT/" + output + "' ]; then '" + binDir() + "/qordump' 'OUT/" +
                  output + "' >/dev/null 2>dumperr; echo $? >dumprc; fi; exit $rc";
        execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        _exit(122);
      }
      running[pid] = {next, std::chrono::steady_clock::now()};
      ++next;
    }
    int wstatus = 0;
    rusage ru{};
    pid_t done = wait4(-1, &wstatus, WNOHANG, &ru);
    if (done > 0 && running.count(done)) {
      finish(running[done].index, wstatus, ru, false);
      running.erase(done);
      continue;
    }
    auto now = std::chrono::steady_clock::now();
    for (auto it = running.begin(); it != running.end();) {
      if (now - it->second.started > std::chrono::seconds(kTimeoutSeconds)) {
        kill(it->first, SIGKILL);
        wait4(it->first, &wstatus, 0, &ru);
        finish(it->second.index, wstatus, ru, true);
        it = running.erase(it);
      } else {
        ++it;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return outcomes;
}

// ---- What the extract tool may say --------------------------------------------

// The messages of the extract path (library, stream, codec, reading the
// prototype drawing, output), up to their first conversion.
const std::vector<std::string>& knownMessages() {
  static const std::vector<std::string> m = {
      "Corrupted library file.", "Invalid seek in library file.", "Error in library file.", "Error: ",
      "Cannot read library file.", "Cannot read library header: ", "Could not read ", "Cannot locate ",
      "Cannot open temporary file ", "Error reading file", "Error writing to file", "Error decompressing Cx buffer.",
      "Unrecognized compression type in library.", "Invalid read sequence.", "Too many ", "Unrecognized real type: ",
      "Point record error reading library file.", "Invalid string code ", "Unable to allocate string.",
      "Invalid string read.", "Unrecognized entity from library file.", "Unrecognized item: ",
      "Cannot read 0 chunk.", "Error, unmatched entities ", "Unrecognized ent buffer type: ", "Unexpected complex entity.", "Undefined DJ type",
      "Cannot locate defjam prototype.", "Unable to make entity: ", "Unrecognized entity ", "Unrecognized xd code ",
      "ERROR: Unrecognized svar type", "Could not set system variable ", "Error opening file ",
      "Unrecognized AutoCAD version", "Sorry, Memory exhausted.", "Please increase the available memory",
      "Unable to remove existing ", "Error renaming.", "Warning: SHX file ", "Warning: Floating point exception ",
      "ERROR: reading block definition ", "Unexpected entity.", "ERROR: Entnext called out of order.",
      "Cannot read from file.",
  };
  return m;
}

// The standard output, piece by piece (split at line breaks and carriage
// returns): the listing head, progress and finished-file lines, the totals
// and notices, and messages. Texts after a message may carry names and item
// lists; anything else is unexpected.
std::string unexpectedOutput(const std::string& out) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start <= out.size()) {
    size_t end = out.find_first_of("\r\n", start);
    if (end == std::string::npos) end = out.size();
    std::string piece = out.substr(start, end - start);
    start = end + 1;
    // "Unrecognized item: %d" opens no line of its own.
    if (piece.rfind("Creating ", 0) == 0) {
      size_t dots = piece.find("...");
      if (dots != std::string::npos && dots + 3 < piece.size()) {
        pieces.push_back(piece.substr(0, dots + 3));
        piece = piece.substr(dots + 3);
      }
    }
    pieces.push_back(piece);
  }
  std::string unexpected;
  bool afterMessage = false;
  for (const std::string& piece : pieces) {
    if (piece.empty() || piece == "LIB.QOR:" || piece == "File" || piece == "No files created from LIB.QOR." ||
        piece.find_first_not_of('-') == std::string::npos || piece.find_first_not_of("0123456789") == std::string::npos)
      continue;
    if ((piece.rfind("Creating OUT\\", 0) == 0 && piece.size() > 3 && piece.compare(piece.size() - 3, 3, "...") == 0) ||
        (piece.rfind("OUT\\", 0) == 0 && piece.size() >= 60) ||
        piece.rfind("Notice: -es used to compress, cannot create ", 0) == 0)
      continue;
    // A damaged name may make two members one output file (the question is
    // answered "no" by the closed input), or a name no file may have.
    if ((piece.rfind("File OUT\\", 0) == 0 && piece.ends_with(" exists, overwrite?")) ||
        piece.rfind("Unsafe member name ", 0) == 0)
      continue;
    bool known = false;
    for (const std::string& m : knownMessages()) known = known || piece.rfind(m, 0) == 0;
    if (known) {
      afterMessage = true;
    } else if (!afterMessage) {
      unexpected += "[" + piece + "]";
    }
  }
  return unexpected;
}

bool mentionsError(const std::string& out) {
  for (const std::string& m : knownMessages())
    if (out.find(m) != std::string::npos) return true;
  return false;
}

// ---- The libraries ------------------------------------------------------------

struct Made {
  std::string sample, stem, options;
  Layout layout;
};

class DrawingDamageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QOR_NEED_SAMPLES();
  }

  // The library qorpak writes for one sample drawing with the options.
  Made make(const std::string& sample, const std::string& stem, std::vector<std::string> options) {
    Made m{sample, stem, "", {}};
    for (auto& o : options) m.options += o + " ";
    fs::create_directories(s.work);
    fs::copy_file(samplesDir() + "/" + sample, s / (stem + ".DWG"), fs::copy_options::overwrite_existing);
    std::vector<std::string> args{"LIB"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(stem + ".DWG");
    fs::remove(s / "LIB.QOR");
    RunResult r = run(s, "qorpak", args);
    EXPECT_EQ(r.status, 0) << describe(r);
    m.layout.bytes = readAll(s / "LIB.QOR");
    auto kind = findProperty(m.layout, "L");
    m.layout.kind = kind ? static_cast<uint8_t>(kind->value[0]) : 0;
    fs::remove(s / (stem + ".DWG"));
    return m;
  }

  Scratch s;
};

// Damage to every drawing member the compress tool writes, for drawings of
// three releases, each stored with its prototype drawing (default), with
// stored tables and system variables (-kt), without either (-k: the handle
// seed) and in a shared library (-ey), extracted as release 12, release 10
// or DXF.
TEST_F(DrawingDamageTest, DamagedMembersEndWithTheirMessages) {
  std::vector<std::pair<std::string, std::string>> samples = {
      {"r12/entities-2d.dwg", "E2D"}, {"r10/entities.dwg", "E10"}, {"r2.6/dim.dwg", "DIM"}};
  // QOR_DAMAGE_SAMPLE=path (below the samples) damages that drawing instead.
  if (const char* only = std::getenv("QOR_DAMAGE_SAMPLE")) samples = {{only, "ONE"}};
  const std::vector<std::vector<std::string>> optionSets = {{}, {"-kt"}, {"-k"}, {"-ey"}};
  const std::vector<std::vector<std::string>> outputs = {{}, {"-t"}, {"-f"}};
  // QOR_DAMAGE_SEED and QOR_DAMAGE_SCALE (a multiplier of the case counts)
  // explore further than the suite's fixed run.
  const char* seedText = std::getenv("QOR_DAMAGE_SEED");
  const char* scaleText = std::getenv("QOR_DAMAGE_SCALE");
  std::mt19937 gen(seedText ? unsigned(std::stoul(seedText)) : 20261222u);
  const int scale = scaleText ? std::max(1, std::stoi(scaleText)) : 1;
  std::vector<Case> cases;
  for (auto& [sample, stem] : samples) {
    for (auto& options : optionSets) {
      Made made = make(sample, stem, options);
      const Layout& l = made.layout;
      auto add = [&](const std::string& what, std::string library) {
        const std::vector<std::string>& out = outputs[cases.size() % outputs.size()];
        std::string output = stem + (out.size() && out[0] == "-f" ? ".DXF" : ".DWG");
        cases.push_back({made.sample + " " + made.options + what, std::move(library), out, output});
      };
      // Members: the entity member, the prototype member, and in a shared
      // library the block records.
      std::vector<std::string> members{stem + "_DWE", stem + "_DWG"};
      for (const std::string& name : memberNames(l))
        if (name.find("_DW") == std::string::npos && members.size() < 4) members.push_back(name);
      for (const std::string& name : members) {
        auto m = findMember(l, name);
        if (!m) continue;
        const std::string data = unpackStream(l.bytes, m->stream);
        const int flips = scale * (name == stem + "_DWE" ? 70 : 25);
        for (int i = 0; i < flips; ++i) add(name + " flipped", withMemberData(l, *m, flipped(data, gen)));
        for (int i = 0; i < flips / 3; ++i) add(name + " truncated", withMemberData(l, *m, truncated(data, gen)));
        add(name + " empty", withMemberData(l, *m, ""));
        // The member record and its dependency list damaged where they lie.
        for (int i = 0; i < 8 * scale; ++i) {
          std::string b = l.bytes;
          uint32_t from = m->record, to = m->stream + 8;
          if (m->depends && i % 2) from = m->depends, to = m->depends + 40;
          to = std::min<uint32_t>(to, uint32_t(b.size()));
          b[from + gen() % (to - from)] = static_cast<char>(gen());
          add(name + " record", std::move(b));
        }
      }
      if (auto sv = findProperty(l, stem + "_SV")) {
        const std::string data = unpackStream(l.bytes, sv->valueAt + 1);
        for (int i = 0; i < 30 * scale; ++i) {
          std::string bad = flipped(data, gen);
          add("_SV flipped", withProperty(l, stem + "_SV", "", &bad));
        }
        for (int i = 0; i < 10 * scale; ++i) {
          std::string bad = truncated(data, gen);
          add("_SV truncated", withProperty(l, stem + "_SV", "", &bad));
        }
        add("_SV with a value", withProperty(l, stem + "_SV", "x", &data));
      }
      if (auto hsd = findProperty(l, stem + "_HSD")) {
        for (int i = 0; i < 20 * scale; ++i) add("_HSD flipped", withProperty(l, stem + "_HSD", flipped(hsd->value, gen)));
        for (size_t n : {0, 1, 8, 10, 12}) {
          std::string v = hsd->value;
          v.resize(n, '\x07');
          add("_HSD of " + std::to_string(n) + " bytes", withProperty(l, stem + "_HSD", v));
        }
      }
      // The library cut short inside the entity member.
      if (auto m = findMember(l, stem + "_DWE")) {
        for (int i = 0; i < 6 * scale; ++i) {
          uint32_t streamEnd = m->stream + 4 + get32(l.bytes, m->stream);
          uint32_t cut = m->record + uint32_t(gen() % (std::min<size_t>(streamEnd, l.bytes.size()) - m->record));
          add("library cut in the entity member", l.bytes.substr(0, cut));
        }
      }
    }
  }
  ASSERT_GT(cases.size(), 1000u);

  std::vector<Outcome> outcomes = runAll(s.root / "cases", cases);
  std::map<std::string, int> seen;  // status and first message line -> count
  int failures = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Outcome& o = outcomes[i];
    std::string problems;
    if (o.timedOut) problems += "did not finish in time; ";
    if (o.signal) problems += "killed by signal " + std::to_string(o.signal) + "; ";
    // A damaged library may leave nothing to extract: status 1 after the
    // message that says so.
    const bool nothingCreated = o.status == 1 && o.out.find("\nNo files created from LIB.QOR.\n") != std::string::npos;
    if (o.status != 0 && o.status != 255 && o.status != 254 && !nothingCreated) problems += "status " + std::to_string(o.status) + "; ";
    if (o.err.find("Sanitizer") != std::string::npos || o.err.find("runtime error") != std::string::npos)
      problems += "sanitizer report; ";
    if (o.maxRssKb > kRssLimitKb) problems += "used " + std::to_string(o.maxRssKb / 1024) + " MB; ";
    std::string unexpected = unexpectedOutput(o.out);
    if (!unexpected.empty()) problems += "unexpected output " + unexpected + "; ";
    if (o.status != 0 && !nothingCreated && !mentionsError(o.out)) problems += "failed without a message; ";
    // The output file exists exactly when the tool reported it finished (a
    // damaged name may have turned the drawing into another member).
    bool finished = o.out.find(printed("\r%-60s\n", ("OUT\\" + c.output).c_str())) != std::string::npos;
    if (o.outputExists && !finished) problems += "output file left without being finished; ";
    if (!o.outputExists && finished) problems += "output file reported but missing; ";
    if (o.status == 0 && o.outputExists && o.readBackStatus != 0)
      problems += "the written drawing does not read back (" + std::to_string(o.readBackStatus) + "): " +
                  o.readBackErr.substr(0, 500) + "; ";
    if (o.readBackErr.find("Sanitizer") != std::string::npos || o.readBackErr.find("runtime error") != std::string::npos)
      problems += "sanitizer report reading the drawing back; ";
    if (!o.leftovers.empty()) problems += "temporary file left: " + o.leftovers[0] + "; ";
    // QOR_DAMAGE_SAVE=dir keeps the library of every failing case there.
    if (const char* save = std::getenv("QOR_DAMAGE_SAVE"); save && !problems.empty())
      writeAll(fs::path(save) / ("case" + std::to_string(i) + ".QOR"), c.library);
    if (!problems.empty() && ++failures <= 25)
      ADD_FAILURE() << c.what << " (case " << i << "): " << problems << "\nstdout:\n"
                    << o.out.substr(0, 2000) << "\nstderr:\n"
                    << o.err.substr(0, 3000);
    std::string first = o.out.substr(0, 0);
    for (const std::string& m : knownMessages())
      if (size_t at = o.out.find(m); at != std::string::npos && (first.empty() || at < o.out.find(first)))
        first = m;
    seen[std::to_string(o.status) + " " + first]++;
  }
  EXPECT_EQ(failures, 0);
  for (auto& [what, count] : seen) std::printf("%6d  status %s\n", count, what.c_str());
}

}  // namespace
