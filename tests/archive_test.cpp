// End to end through the real programs: storing files and directory trees,
// listing, extracting elsewhere and comparing byte for byte and by date;
// hand-made libraries with hostile names and of the older kinds; a library
// killed in the middle of an addition; full disks and unwritable output;
// damaged libraries.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tools/extract_members.h"

namespace fs = std::filesystem;

namespace {

// ---- Running the programs --------------------------------------------------

std::string binDir() {
  const char* env = std::getenv("QOR_BIN_DIR");
  return env ? env : QOR_BINARY_DIR;
}

struct RunResult {
  int status = -1;  // exit status, or -1 when killed by a signal
  int signal = 0;
  std::string out, err;
};

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeAll(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A scratch tree removed at the end: `work` is the programs' current
// directory, `io` holds their redirected standard streams (outside `work`, so
// that no pattern ever finds them).
struct Scratch {
  fs::path root, work, io;
  Scratch() {
    char tmpl[] = "/tmp/qor_archive_XXXXXX";
    root = mkdtemp(tmpl);
    work = root / "work";
    io = root / "io";
    fs::create_directories(work);
    fs::create_directories(io);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path operator/(const std::string& rel) const { return work / rel; }
};

struct ChildSpec {
  std::string program;  // "qorpak" or "qorunpak"
  std::vector<std::string> args;
  fs::path cwd;
  std::string input;
  std::function<void()> setup;  // runs in the child before exec
};

pid_t spawnProgram(const Scratch& s, const ChildSpec& spec) {
  writeAll(s.io / "stdin", spec.input);
  std::string exe = binDir() + "/" + spec.program;
  std::vector<std::string> argv{exe};
  argv.insert(argv.end(), spec.args.begin(), spec.args.end());
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(spec.cwd.c_str()) != 0) _exit(120);
    int in = open((s.io / "stdin").c_str(), O_RDONLY);
    int out = open((s.io / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open((s.io / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(121);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (spec.setup) spec.setup();
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    execv(exe.c_str(), cargv.data());
    _exit(122);
  }
  return pid;
}

RunResult collect(const Scratch& s, pid_t pid, int timeoutSeconds = 300) {
  RunResult r;
  int wstatus = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  while (waitpid(pid, &wstatus, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
      ADD_FAILURE() << "program did not finish in time";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) r.signal = WTERMSIG(wstatus);
  r.out = readAll(s.io / "stdout");
  r.err = readAll(s.io / "stderr");
  return r;
}

RunResult run(const Scratch& s, const std::string& program, std::vector<std::string> args, const std::string& input = "",
              const fs::path& cwd = {}, std::function<void()> setup = {}, int timeoutSeconds = 300) {
  ChildSpec spec{program, std::move(args), cwd.empty() ? s.work : cwd, input, std::move(setup)};
  return collect(s, spawnProgram(s, spec), timeoutSeconds);
}

std::string describe(const RunResult& r) {
  return "status " + std::to_string(r.status) + " signal " + std::to_string(r.signal) + "\nstdout:\n" + r.out +
         "\nstderr:\n" + r.err;
}

// ---- Files, dates, trees ---------------------------------------------------

std::time_t localStamp(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

void setMtime(const fs::path& p, std::time_t t) {
  timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

std::time_t mtimeOf(const fs::path& p) {
  struct stat st {};
  if (stat(p.c_str(), &st) != 0) return 0;
  return st.st_mtime;
}

std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// Compressible text-like bytes.
std::string textBytes(size_t n, unsigned seed) {
  static const char* words[] = {"LINE ", "CIRCLE ", "LAYER ", "0.0000 ", "12.5 ", "ARC ", "\r\n", "BLOCK ", "TEXT "};
  std::mt19937 gen(seed);
  std::string s;
  while (s.size() < n) s += words[gen() % 9];
  s.resize(n);
  return s;
}

// Every regular file below `dir`, relative path -> content.
std::map<std::string, std::string> treeOf(const fs::path& dir) {
  std::map<std::string, std::string> files;
  if (!fs::exists(dir)) return files;
  for (auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = readAll(e.path());
  return files;
}

// Byte comparisons that report where they differ instead of dumping the data.
std::string firstDifference(const std::string& a, const std::string& b) {
  if (a == b) return "";
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) + ", first difference at " +
         std::to_string(i);
}
#define EXPECT_SAME_BYTES(a, b) EXPECT_EQ(firstDifference((a), (b)), "")

std::string treeDifference(const std::map<std::string, std::string>& actual,
                           const std::map<std::string, std::string>& expected) {
  std::string report;
  for (auto& [name, bytes] : expected) {
    auto it = actual.find(name);
    if (it == actual.end()) report += "missing " + name + "; ";
    else if (it->second != bytes) report += name + ": " + firstDifference(it->second, bytes) + "; ";
  }
  for (auto& [name, bytes] : actual)
    if (!expected.count(name)) report += "unexpected " + name + "; ";
  return report;
}
#define EXPECT_SAME_TREE(a, b) EXPECT_EQ(treeDifference((a), (b)), "")

std::set<std::string> pathsBelow(const fs::path& dir) {
  std::set<std::string> paths;
  for (auto& e : fs::recursive_directory_iterator(dir)) paths.insert(fs::relative(e.path(), dir).string());
  return paths;
}

// No temporary file of either tool is left anywhere below the root.
void expectNoTempFiles(const Scratch& s) {
  for (auto& e : fs::recursive_directory_iterator(s.root)) {
    std::string name = e.path().filename().string();
    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    EXPECT_EQ(upper.rfind("$ORLIB", 0), std::string::npos) << "left behind: " << e.path();
  }
}

std::string samplesDir() {
  if (const char* env = std::getenv("QOR_SAMPLES")) return env;
  return QOR_SOURCE_DIR "/../shared/dwg-samples";
}

// ---- Listing lines ---------------------------------------------------------

const std::string kLongHeader =
    "\nLength    Space         Date      Time   Type        File\n"
    "--------  -------       --------  -----  ----------  --------------------------\n";
const std::string kShortHeader = "\nFile\n--------------------------\n";
const std::string kTotalsDashes = "--------  -------                                    --------------------------";

std::string printed(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string printed(const char* fmt, ...) {
  char buf[1024];
  va_list args;
  va_start(args, fmt);
  vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  return buf;
}

long ratioOf(long length, long space) { return length == 0 ? 0 : std::labs(length - space) * 100 / length; }

// A listing line for a short name, as both tools print it.
std::string memberLine(long length, long space, const std::string& date, const std::string& time,
                       const std::string& type, const std::string& name, bool estimated = false) {
  long shown = estimated ? space * 10 : length;
  return printed("\r%8ld %8ld %3ld%c  %s  %s  %-10s  %-26s\n", shown, space, ratioOf(shown, space),
                 estimated ? '?' : '%', date.c_str(), time.c_str(), type.c_str(), name.c_str());
}

// The space figure of a listing line that names `name`.
long spaceInListing(const std::string& listing, const std::string& name) {
  size_t at = listing.find(name + " ");
  if (at == std::string::npos) at = listing.find(name + "\n");
  if (at == std::string::npos) return -1;
  size_t lineStart = listing.rfind('\r', at);
  return std::stol(listing.substr(lineStart + 10, 8));
}

// ---- Hand-made libraries ---------------------------------------------------

struct HandMember {
  std::string name;
  std::string data;
  uint16_t date = 0;
  uint16_t time = 0;
};

void put32(std::string& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void patch32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

uint16_t hashOf(const std::string& name) {
  uint16_t h = 0xACAD;
  for (char c : name) {
    uint16_t x = h ^ static_cast<uint16_t>(static_cast<int16_t>(static_cast<signed char>(c)));
    h = static_cast<uint16_t>((x << 1) | (x >> 15));
  }
  return h;
}

// A library of the given kind whose member streams are raw (no "C"
// property), with a correct name tree and arrival chain.
std::string handMadeLibrary(int kind, const std::vector<HandMember>& members) {
  std::string b = "QOR30Qorlib(K)'94V.Zoxel00000,000\x1A";
  const char letters[] = "BLTSDIM";
  uint32_t heads[7] = {};
  for (int i = 0; i < 7; ++i) {
    b += letters[i];
    put32(b, 0);
  }
  // Property "L".
  heads[6] = static_cast<uint32_t>(b.size());
  b += static_cast<char>(19);
  b += static_cast<char>(1);
  b += 'L';
  put32(b, 0);
  b += static_cast<char>(1);
  b += static_cast<char>(kind);

  struct Node {
    uint16_t hash;
    size_t greaterAt, smallerAt, sameAt;
    uint32_t greater = 0, smaller = 0, same = 0;
  };
  std::map<uint32_t, Node> nodes;
  for (const HandMember& m : members) {
    uint32_t offset = static_cast<uint32_t>(b.size());
    b += static_cast<char>(9);
    b += static_cast<char>(m.name.size());
    b += m.name;
    b += static_cast<char>(0);  // flags
    Node node{hashOf(m.name), b.size(), b.size() + 4, b.size() + 8};
    put32(b, 0);
    put32(b, 0);
    put32(b, 0);
    put32(b, heads[5]);  // arrival
    put32(b, 0);         // depends
    size_t spaceAt = 0;
    if (kind == 2) {
      put32(b, static_cast<uint32_t>(m.time) | (static_cast<uint32_t>(m.date) << 16));
      put32(b, static_cast<uint32_t>(m.data.size()));
      spaceAt = b.size();
      put32(b, 0);
    } else {
      put32(b, 0);  // defjam prototype
    }
    put32(b, static_cast<uint32_t>(m.data.size()));
    b += m.data;
    if (kind == 2) patch32(b, spaceAt, static_cast<uint32_t>(b.size()) - offset);
    // Insert into the name tree.
    if (heads[0] == 0) {
      heads[0] = offset;
    } else {
      uint32_t at = heads[0];
      while (true) {
        Node& n = nodes[at];
        uint32_t* link = n.hash < node.hash ? &n.greater : n.hash > node.hash ? &n.smaller : &n.same;
        size_t field = n.hash < node.hash ? n.greaterAt : n.hash > node.hash ? n.smallerAt : n.sameAt;
        if (*link == 0) {
          *link = offset;
          patch32(b, field, offset);
          break;
        }
        at = *link;
      }
    }
    nodes[offset] = node;
    heads[5] = offset;
  }
  for (int i = 0; i < 7; ++i) patch32(b, 34 + 5 * i + 1, heads[i]);
  return b;
}

uint16_t dosDate(int y, int m, int d) { return static_cast<uint16_t>(((y - 1980) << 9) | (m << 5) | d); }
uint16_t dosTime(int h, int m, int s) { return static_cast<uint16_t>((h << 11) | (m << 5) | (s / 2)); }

// ---- Tests -----------------------------------------------------------------

// The exact console output of adding, listing and extracting, with the space
// figures checked against the library's growth.
TEST(ArchiveTest, ListingLinesAndSpaceFigures) {
  Scratch s;
  const std::string a = textBytes(5000, 1), b = randomBytes(700, 2);
  writeAll(s / "A.TXT", a);
  writeAll(s / "B.BIN", b);
  setMtime(s / "A.TXT", localStamp(1994, 3, 15, 14, 7, 30));
  setMtime(s / "B.BIN", localStamp(2001, 12, 31, 23, 59, 58));

  RunResult r1 = run(s, "qorpak", {"ARCH", "A.TXT"});
  ASSERT_EQ(r1.status, 0) << describe(r1);
  const long size1 = static_cast<long>(fs::file_size(s / "ARCH.QOR"));
  const long spaceA = spaceInListing(r1.out, "A.TXT");
  EXPECT_GT(spaceA, 0);
  EXPECT_LT(spaceA, 5000) << "text should shrink";
  EXPECT_EQ(r1.out, "\nARCH.QOR:" + kLongHeader + memberLine(5000, spaceA, "03-15-94", "14:07", "stream", "A.TXT") +
                        kTotalsDashes + printed("\n%8ld %8ld %3ld%%                               %lu", 5000L,
                                                spaceA, ratioOf(5000, spaceA), 1UL));

  RunResult r2 = run(s, "qorpak", {"ARCH", "-a", "B.BIN"});
  ASSERT_EQ(r2.status, 0) << describe(r2);
  const long size2 = static_cast<long>(fs::file_size(s / "ARCH.QOR"));
  const long spaceB = spaceInListing(r2.out, "B.BIN");
  EXPECT_EQ(spaceB, size2 - size1) << "space is the library's growth";
  EXPECT_EQ(r2.out, memberLine(700, spaceB, "12-31-101", "23:59", "stream", "B.BIN") + kTotalsDashes +
                        printed("\n%8ld %8ld %3ld%%                               %lu", 700L, spaceB,
                                ratioOf(700, spaceB), 1UL));

  // The listing reads the space figures written back into the records.
  RunResult v = run(s, "qorunpak", {"ARCH", "-v"});
  ASSERT_EQ(v.status, 0) << describe(v);
  EXPECT_EQ(v.err, "");
  EXPECT_EQ(v.out, "\nARCH.QOR:" + kLongHeader + memberLine(5000, spaceA, "03-15-94", "14:07", "stream", "A.TXT") +
                       memberLine(700, spaceB, "12-31-101", "23:59", "stream", "B.BIN") + kTotalsDashes +
                       printed("\n%8ld %8ld %3ld%%                               %lu\n", 5700L, spaceA + spaceB,
                               ratioOf(5700, spaceA + spaceB), 2UL));
  RunResult pv = run(s, "qorpak", {"ARCH", "-v"});
  EXPECT_EQ(pv.status, 0);
  EXPECT_EQ(pv.out, v.out);

  // The short extraction listing.
  fs::create_directories(s / "OUT");
  RunResult x = run(s, "qorunpak", {"ARCH", "OUT\\"});
  ASSERT_EQ(x.status, 0) << describe(x);
  EXPECT_EQ(x.out, "\nARCH.QOR:" + kShortHeader + "\rCreating OUT\\A.TXT..." + printed("\r%-60s\n", "OUT\\A.TXT") +
                       "\rCreating OUT\\B.BIN..." + printed("\r%-60s\n", "OUT\\B.BIN") +
                       "--------------------------\n2\n");
  EXPECT_EQ(readAll(s / "OUT/A.TXT"), a);
  EXPECT_SAME_BYTES(readAll(s / "OUT/B.BIN"), b);
  // An ordinary file, not the private mode of the temporary file it was built in.
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(fs::status(s / "OUT/A.TXT").permissions(), static_cast<fs::perms>(0666 & ~mask));
  EXPECT_EQ(mtimeOf(s / "OUT/A.TXT"), localStamp(1994, 3, 15, 14, 7, 30));
  EXPECT_EQ(mtimeOf(s / "OUT/B.BIN"), localStamp(2001, 12, 31, 23, 59, 58));
  expectNoTempFiles(s);
}

// A directory tree with -s and -p, extracted elsewhere with -d and without.
TEST(ArchiveTest, DirectoryTreeRoundTrip) {
  Scratch s;
  std::map<std::string, std::string> src = {
      {"TREE/A.TXT", textBytes(3000, 3)},
      {"TREE/BIG.BIN", textBytes(300000, 4) + randomBytes(60000, 5)},
      {"TREE/EMPTY.DAT", ""},
      {"TREE/NOEXT", "no extension\n"},
      {"TREE/SUB/C.TXT", textBytes(100, 6)},
      {"TREE/SUB/DEEP/D.TXT", randomBytes(40000, 7)},
      {"TREE/SUB/DEEP/E.LOG", textBytes(24001, 8)},
  };
  std::time_t stamp = localStamp(1999, 6, 1, 8, 30, 0);
  for (auto& [rel, bytes] : src) {
    writeAll(s / rel, bytes);
    setMtime(s / rel, stamp);
    stamp += 3600 * 24 * 40 + 62;
  }

  RunResult add = run(s, "qorpak", {"LIB", "-s", "-p", "TREE\\*.*"});
  ASSERT_EQ(add.status, 0) << describe(add);
  EXPECT_NE(add.out.find("TREE\\SUB\\DEEP\\D.TXT"), std::string::npos) << add.out;
  EXPECT_NE(add.out.find("TREE\\BIG.BIN (351k):   0%"), std::string::npos) << "progress of a long file";
  EXPECT_NE(add.out.find("TREE\\NOEXT."), std::string::npos) << "a file without extension is listed with its dot";
  EXPECT_NE(add.out.find("%                               7"), std::string::npos) << add.out;

  // -d recreates the stored directories below outpath, creating them.
  RunResult withDirs = run(s, "qorunpak", {"LIB", "-d", "COPY\\NEW\\"});
  ASSERT_EQ(withDirs.status, 0) << describe(withDirs);
  std::map<std::string, std::string> copied = treeOf(s / "COPY/NEW");
  std::map<std::string, std::string> expected;
  for (auto& [rel, bytes] : src) expected[rel] = bytes;
  EXPECT_SAME_TREE(copied, expected);
  for (auto& [rel, bytes] : src)
    EXPECT_EQ(mtimeOf(s / ("COPY/NEW/" + rel)), mtimeOf(s / rel) & ~std::time_t{1}) << rel;

  // Without -d every member goes straight into outpath.
  fs::create_directories(s / "FLAT");
  RunResult flat = run(s, "qorunpak", {"LIB", "FLAT\\"});
  ASSERT_EQ(flat.status, 0) << describe(flat);
  std::map<std::string, std::string> flatExpected;
  for (auto& [rel, bytes] : src) flatExpected[fs::path(rel).filename().string()] = bytes;
  EXPECT_SAME_TREE(treeOf(s / "FLAT"), flatExpected);

  // qorpak -u extracts too; into the current directory when there is no outpath.
  fs::create_directories(s / "HERE");
  RunResult u = run(s, "qorpak", {"..\\LIB", "-u", "*.TXT"}, "", s / "HERE");
  ASSERT_EQ(u.status, 0) << describe(u);
  EXPECT_SAME_TREE(treeOf(s / "HERE"), (std::map<std::string, std::string>{{"A.TXT", src["TREE/A.TXT"]},
                                                                     {"C.TXT", src["TREE/SUB/C.TXT"]},
                                                                     {"D.TXT", src["TREE/SUB/DEEP/D.TXT"]}}));
  expectNoTempFiles(s);
}

// Names that do not fit the stored form: an extension is cut to three
// characters and a base name beyond eight gives the short-name warning; both
// are stored and come back under the stored name.
TEST(ArchiveTest, LongNamesAreCutWithWarnings) {
  Scratch s;
  writeAll(s / "PAGE.HTML", "<html>");
  writeAll(s / "LONGBASENAME.TXT", "long base");
  RunResult add = run(s, "qorpak", {"LIB", "PAGE.HTML", "LONGBASENAME.TXT"});
  ASSERT_EQ(add.status, 0) << describe(add);
  EXPECT_NE(add.out.find("\nWarning: HTML is 4 characters, expected <= 3."), std::string::npos) << add.out;
  EXPECT_NE(add.out.find("\nWarning: LONGBASENAME is 12 characters, expected <= 8."), std::string::npos) << add.out;
  fs::create_directories(s / "OUT");
  ASSERT_EQ(run(s, "qorunpak", {"LIB", "OUT\\"}).status, 0);
  EXPECT_SAME_TREE(treeOf(s / "OUT"),
                   (std::map<std::string, std::string>{{"PAGE.HTM", "<html>"}, {"LONGBASENAME.TXT", "long base"}}));
}

// Member patterns: a pattern without extension selects drawings, a pattern's
// directory is ignored; -es/-et drawings are one "_DWG" stream member and come
// back byte for byte.
TEST(ArchiveTest, PatternsAndUnencodedDrawings) {
  Scratch s;
  const fs::path sample = fs::path(samplesDir()) / "r12" / "entities-2d.dwg";
  if (!fs::exists(sample)) GTEST_SKIP() << "sample drawings not found at " << samplesDir();
  const std::string dwg = readAll(sample);
  writeAll(s / "PLAN.DWG", dwg);
  writeAll(s / "SUB/PLAN2.DWG", dwg + "tail");
  writeAll(s / "NOTE.TXT", "note");
  writeAll(s / "SUB/PLAN.TXT", "plan text");

  RunResult add1 = run(s, "qorpak", {"LIB", "-es", "PLAN.DWG", "NOTE.TXT"});
  ASSERT_EQ(add1.status, 0) << describe(add1);
  EXPECT_NE(add1.out.find("stream      PLAN.DWG "), std::string::npos) << add1.out;
  RunResult add2 = run(s, "qorpak", {"LIB", "-a", "-et", "-p", "SUB\\*.*"});
  ASSERT_EQ(add2.status, 0) << describe(add2);

  RunResult v = run(s, "qorunpak", {"LIB", "-v"});
  ASSERT_EQ(v.status, 0) << describe(v);
  for (const char* name : {"NOTE.TXT ", "PLAN.DWG ", "SUB\\PLAN.TXT ", "SUB\\PLAN2.DWG "})
    EXPECT_NE(v.out.find(name), std::string::npos) << name << "\n" << v.out;

  struct {
    std::vector<std::string> patterns;
    std::map<std::string, std::string> expected;
  } cases[] = {
      {{}, {{"PLAN.DWG", dwg}, {"PLAN2.DWG", dwg + "tail"}, {"NOTE.TXT", "note"}, {"PLAN.TXT", "plan text"}}},
      {{"PLAN"}, {{"PLAN.DWG", dwg}}},
      {{"PLAN*"}, {{"PLAN.DWG", dwg}, {"PLAN2.DWG", dwg + "tail"}}},
      {{"OTHER\\PLAN.TXT"}, {{"PLAN.TXT", "plan text"}}},
      {{"*.TXT", "PLAN2"}, {{"PLAN2.DWG", dwg + "tail"}, {"NOTE.TXT", "note"}, {"PLAN.TXT", "plan text"}}},
      {{"P?AN.*"}, {{"PLAN.DWG", dwg}, {"PLAN.TXT", "plan text"}}},
  };
  int n = 0;
  for (auto& c : cases) {
    std::string out = "OUT" + std::to_string(n++);
    fs::create_directories(s / out);
    std::vector<std::string> args{"LIB", out + "\\"};
    args.insert(args.end(), c.patterns.begin(), c.patterns.end());
    RunResult x = run(s, "qorunpak", args);
    ASSERT_EQ(x.status, 0) << describe(x);
    EXPECT_SAME_TREE(treeOf(s / out), c.expected) << out;
  }

  // A pattern that selects nothing.
  fs::create_directories(s / "NONE");
  RunResult none = run(s, "qorunpak", {"LIB", "NONE\\", "ZZZ"});
  EXPECT_EQ(none.status, 0);
  EXPECT_NE(none.out.find("\nNo files created from LIB.QOR.\n"), std::string::npos) << none.out;
  EXPECT_TRUE(treeOf(s / "NONE").empty());

  // Asking for DXF from an unencoded drawing gives the notice and creates nothing.
  fs::create_directories(s / "DXF");
  RunResult dxf = run(s, "qorunpak", {"LIB", "DXF\\", "-f", "PLAN"});
  EXPECT_EQ(dxf.status, 0) << describe(dxf);
  EXPECT_NE(dxf.out.find("\rNotice: -es used to compress, cannot create DXF\\PLAN.DXF\n"), std::string::npos)
      << dxf.out;
  EXPECT_TRUE(treeOf(s / "DXF").empty());
  expectNoTempFiles(s);
}

// Libraries by wildcard, "*" one library per file, the overwrite question,
// -a replacing a member, -n and -o.
TEST(ArchiveTest, LibrariesOverwritesAndReplacement) {
  Scratch s;
  writeAll(s / "ONE.TXT", "first file");
  writeAll(s / "TWO.TXT", "second file");
  setMtime(s / "ONE.TXT", localStamp(2005, 5, 5, 5, 5, 4));
  setMtime(s / "TWO.TXT", localStamp(2000, 1, 1, 10, 0, 0));

  // "*": one library per file, each in the file's directory.
  RunResult per = run(s, "qorpak", {"*", "*.TXT"});
  ASSERT_EQ(per.status, 0) << describe(per);
  EXPECT_TRUE(fs::exists(s / "ONE.QOR"));
  EXPECT_TRUE(fs::exists(s / "TWO.QOR"));
  EXPECT_NE(per.out.find("\nONE:"), std::string::npos) << per.out;
  EXPECT_NE(per.out.find("\nTWO:"), std::string::npos) << per.out;

  // A base name with a dot of its own gets its library beside it, and the
  // file of that name is left alone.
  writeAll(s / "DOT/A.B.TXT", "dotted");
  writeAll(s / "DOT/A.B", "not a library");
  RunResult dotted = run(s, "qorpak", {"*", "DOT\\*.TXT"});
  ASSERT_EQ(dotted.status, 0) << describe(dotted);
  EXPECT_EQ(readAll(s / "DOT/A.B"), "not a library");
  EXPECT_TRUE(fs::exists(s / "DOT/A.B.QOR"));

  // The library is never added to itself, but files whose names occur in the
  // library's name are.
  writeAll(s / "SELF/A", "a");
  writeAll(s / "SELF/C", "c");
  ASSERT_EQ(run(s, "qorpak", {"ARCH", "*.*"}, "", s / "SELF").status, 0);
  RunResult self = run(s, "qorpak", {"ARCH", "-a", "*.*"}, "", s / "SELF");
  ASSERT_EQ(self.status, 0) << describe(self);
  RunResult selfList = run(s, "qorunpak", {"ARCH", "-v"}, "", s / "SELF");
  EXPECT_EQ(selfList.out.find("ARCH.QOR  "), std::string::npos) << selfList.out;
  EXPECT_NE(selfList.out.find("  A.  "), std::string::npos) << selfList.out;
  EXPECT_NE(selfList.out.find("  C.  "), std::string::npos) << selfList.out;

  // Library wildcards: every library is read.
  fs::create_directories(s / "ALL");
  RunResult all = run(s, "qorunpak", {"*", "ALL\\"});
  ASSERT_EQ(all.status, 0) << describe(all);
  EXPECT_NE(all.out.find("\nONE.QOR:"), std::string::npos);
  EXPECT_NE(all.out.find("\nTWO.QOR:"), std::string::npos);
  EXPECT_SAME_TREE(treeOf(s / "ALL"),
            (std::map<std::string, std::string>{{"ONE.TXT", "first file"}, {"TWO.TXT", "second file"}}));
  RunResult missing = run(s, "qorunpak", {"NOSUCH", "-v"});
  EXPECT_EQ(missing.status, 0);
  EXPECT_EQ(missing.out, "\nNo files found for NOSUCH.QOR.\n");

  // The overwrite question for an existing library: "n" keeps it (status 1).
  const std::string before = readAll(s / "ONE.QOR");
  RunResult refused = run(s, "qorpak", {"ONE", "TWO.TXT"}, "n");
  EXPECT_EQ(refused.status, 1) << describe(refused);
  EXPECT_NE(refused.out.find("File ONE.QOR exists, overwrite?"), std::string::npos) << refused.out;
  EXPECT_EQ(readAll(s / "ONE.QOR"), before);
  RunResult accepted = run(s, "qorpak", {"ONE", "TWO.TXT"}, "y");
  ASSERT_EQ(accepted.status, 0) << describe(accepted);
  RunResult listOne = run(s, "qorunpak", {"ONE", "-v"});
  EXPECT_EQ(listOne.out.find("ONE.TXT"), std::string::npos) << "the old library was replaced";
  EXPECT_NE(listOne.out.find("TWO.TXT"), std::string::npos);

  // -a with a member of the same name: the newer one is found, listed twice
  // with its figures, extracted once.
  writeAll(s / "TWO.TXT", "second file, changed and longer");
  setMtime(s / "TWO.TXT", localStamp(2010, 1, 1, 10, 0, 0));
  RunResult again = run(s, "qorpak", {"ONE", "-a", "TWO.TXT"});
  ASSERT_EQ(again.status, 0) << describe(again);
  RunResult twice = run(s, "qorunpak", {"ONE", "-v"});
  size_t first = twice.out.find("TWO.TXT");
  ASSERT_NE(first, std::string::npos);
  size_t second = twice.out.find("TWO.TXT", first + 1);
  ASSERT_NE(second, std::string::npos) << twice.out;
  EXPECT_EQ(twice.out.substr(twice.out.rfind('\r', first), 60), twice.out.substr(twice.out.rfind('\r', second), 60));
  EXPECT_NE(twice.out.find("      31 "), std::string::npos) << twice.out;
  fs::create_directories(s / "REP");
  RunResult rep = run(s, "qorunpak", {"ONE", "REP\\"});
  ASSERT_EQ(rep.status, 0) << describe(rep);
  EXPECT_EQ(rep.out.find("Creating"), rep.out.rfind("Creating")) << "one \"Creating\" line\n" << rep.out;
  EXPECT_EQ(readAll(s / "REP/TWO.TXT"), "second file, changed and longer");

  // Existing output files: the question ("n" keeps the file), -o replaces,
  // -n replaces only older files.
  writeAll(s / "ALL/ONE.TXT", "local edit");
  RunResult no = run(s, "qorunpak", {"ONE", "ALL\\"}, "n");
  EXPECT_EQ(no.status, 0);
  EXPECT_NE(no.out.find("File ALL\\TWO.TXT exists, overwrite?"), std::string::npos) << no.out;
  RunResult keepNewer = run(s, "qorunpak", {"TWO", "ALL\\", "-n"});
  EXPECT_EQ(keepNewer.status, 0);
  EXPECT_EQ(readAll(s / "ALL/TWO.TXT"), "second file") << "same date and time: not newer";
  RunResult newer = run(s, "qorunpak", {"ONE.QOR", "ALL\\", "-n"});  // ONE.QOR holds TWO.TXT only now
  EXPECT_EQ(newer.status, 0);
  EXPECT_EQ(readAll(s / "ALL/TWO.TXT"), "second file, changed and longer") << "older file replaced";
  RunResult o = run(s, "qorunpak", {"TWO", "ALL\\", "-o"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out.find("overwrite?"), std::string::npos);
  EXPECT_EQ(readAll(s / "ALL/TWO.TXT"), "second file");
  expectNoTempFiles(s);
}

TEST(ArchiveTest, OutputNameSafetyRule) {
  struct {
    const char* listed;
    const char* ext;
    bool usePaths;
    const char* expected;  // nullptr: refused
  } cases[] = {
      {"SUB\\A.TXT", "TXT", true, "SUB\\A.TXT"},
      {"SUB\\A.TXT", "TXT", false, "A.TXT"},
      {"..\\..\\A.TXT", "TXT", true, "A.TXT"},
      {"\\ETC\\A.TXT", "TXT", true, "ETC\\A.TXT"},
      {"C:\\WIN\\A.TXT", "TXT", true, "WIN\\A.TXT"},
      {"C:A.TXT", "TXT", true, "A.TXT"},
      {"SUB\\C:A.TXT", "TXT", false, "A.TXT"},
      {"A\\.\\..\\B\\\\C.TXT", "TXT", true, "A\\B\\C.TXT"},
      {"/ETC/../A.TXT", "TXT", true, "ETC\\A.TXT"},
      {"NAME.", "", true, "NAME"},
      {"..", "", true, nullptr},
      {"SUB\\..", "", true, nullptr},
      {"SUB\\.", "", false, nullptr},
      {"BAD\x01.TXT", "TXT", true, nullptr},
      {"D\x1b\\A.TXT", "TXT", true, nullptr},
  };
  for (auto& c : cases) {
    auto got = safeOutputPart(c.listed, c.ext, c.usePaths);
    if (c.expected) {
      ASSERT_TRUE(got) << c.listed;
      EXPECT_EQ(*got, c.expected) << c.listed;
    } else {
      EXPECT_FALSE(got) << c.listed << " -> " << *got;
    }
  }
}

// A hand-made library with hostile names writes nothing outside outpath.
TEST(ArchiveTest, HostileNamesStayInsideOutpath) {
  Scratch s;
  const uint16_t d = dosDate(1996, 7, 4), t = dosTime(12, 0, 0);
  std::vector<HandMember> members = {
      {"..\\..\\EVIL1.TXT", "1", d, t},   {"\\ROOT.TXT", "2", d, t},        {"C:\\WIN\\EVIL2.TXT", "3", d, t},
      {"D:EVIL3.TXT", "4", d, t},         {"SUB\\..\\..\\EVIL4.TXT", "5", d, t}, {"/TMP/EVIL5.TXT", "6", d, t},
      {"..", "7", d, t},                  {"SUB\\..", "8", d, t},           {"BAD\x01.TXT", "9", d, t},
      {"GOOD.TXT", "good", d, t},
  };
  fs::create_directories(s / "RUN/OUT");
  writeAll(s / "RUN/HOSTILE.QOR", handMadeLibrary(2, members));
  const std::set<std::string> before = pathsBelow(s.root);

  RunResult v = run(s, "qorunpak", {"HOSTILE", "-v"}, "", s / "RUN");
  ASSERT_EQ(v.status, 0) << describe(v);
  EXPECT_NE(v.out.find("GOOD.TXT"), std::string::npos) << v.out;

  RunResult x = run(s, "qorunpak", {"HOSTILE", "OUT\\", "-d"}, "", s / "RUN");
  ASSERT_EQ(x.status, 0) << describe(x);
  for (const char* refused : {"..", "SUB\\..", "BAD?.TXT"})
    EXPECT_NE(x.out.find(std::string("\nUnsafe member name ") + refused + " skipped.\n"), std::string::npos)
        << refused << "\n" << x.out;
  EXPECT_SAME_TREE(treeOf(s / "RUN/OUT"), (std::map<std::string, std::string>{{"EVIL1.TXT", "1"},
                                                                      {"ROOT.TXT", "2"},
                                                                      {"WIN/EVIL2.TXT", "3"},
                                                                      {"EVIL3.TXT", "4"},
                                                                      {"SUB/EVIL4.TXT", "5"},
                                                                      {"TMP/EVIL5.TXT", "6"},
                                                                      {"GOOD.TXT", "good"}}));
  std::set<std::string> after = pathsBelow(s.root);
  for (const std::string& p : after)
    if (!before.count(p) && p.rfind("io", 0) != 0) {
      EXPECT_EQ(p.rfind("work/RUN/OUT", 0), 0u) << "written outside outpath: " << p;
    }

  // Into the current directory (no outpath), without -d.
  fs::create_directories(s / "RUN/CWD");
  RunResult here = run(s, "qorunpak", {"..\\HOSTILE"}, "", s / "RUN/CWD");
  ASSERT_EQ(here.status, 0) << describe(here);
  EXPECT_EQ(treeOf(s / "RUN/CWD").size(), 7u);
  for (const std::string& p : pathsBelow(s.root))
    if (!after.count(p) && p.rfind("io", 0) != 0) {
      EXPECT_EQ(p.rfind("work/RUN/CWD", 0), 0u) << "written outside: " << p;
    }
  expectNoTempFiles(s);
}

// Kinds 0 and 1 keep no lengths or dates: the listing shows estimates and the
// library file's date and time, which extracted files get too.
TEST(ArchiveTest, OlderKindsShowEstimates) {
  Scratch s;
  for (int kind : {0, 1}) {
    SCOPED_TRACE(kind);
    const std::string lib = "K" + std::to_string(kind);
    writeAll(s / (lib + ".QOR"), handMadeLibrary(kind, {{"A.TXT", "alpha bytes", 0, 0}, {"B.DAT", "beta", 0, 0}}));
    std::time_t stamp = localStamp(1993, 11, 2, 9, 41, 20);
    setMtime(s / (lib + ".QOR"), stamp);
    RunResult v = run(s, "qorunpak", {lib, "-v"});
    ASSERT_EQ(v.status, 0) << describe(v);
    EXPECT_EQ(v.out, "\n" + lib + ".QOR:" + kLongHeader +
                         memberLine(0, 11, "11-02-93", "09:41", "stream", "A.TXT", true) +
                         memberLine(0, 4, "11-02-93", "09:41", "stream", "B.DAT", true) +
                         "--------------------------\n2\n");
    const std::string out = "X" + std::to_string(kind);
    fs::create_directories(s / out);
    RunResult x = run(s, "qorunpak", {lib, out + "\\"});
    ASSERT_EQ(x.status, 0) << describe(x);
    EXPECT_EQ(readAll(s / (out + "/A.TXT")), "alpha bytes");
    EXPECT_EQ(readAll(s / (out + "/B.DAT")), "beta");
    EXPECT_EQ(mtimeOf(s / (out + "/A.TXT")), stamp);
  }
}

// SIGKILL at many points while a large file is added to a library that
// already holds members, one of them an older version of that file: the
// library still opens, lists and extracts every member stored before, the
// replaced member is either its old or its new version, and the library takes
// further files.
TEST(ArchiveTest, CrashDuringAddLosesNothingStoredBefore) {
  Scratch s;
  std::map<std::string, std::string> old = {
      {"OLD1.TXT", textBytes(20000, 11)}, {"OLD2.BIN", randomBytes(3000, 12)}, {"OLD3.TXT", "short"},
      {"BIG.BIN", "the old version"}};
  for (auto& [name, bytes] : old) writeAll(s / name, bytes);
  RunResult made = run(s, "qorpak", {"SAFE", "*.*"});
  ASSERT_EQ(made.status, 0) << describe(made);
  for (auto& [name, bytes] : old) fs::remove(s / name);
  const std::string pristine = readAll(s / "SAFE.QOR");
  const std::string big = textBytes(1500000, 13) + randomBytes(500000, 14);
  writeAll(s / "IN/BIG.BIN", big);
  const uint64_t base = pristine.size();

  // How long a whole addition takes, to place the last kill points in its
  // closing phase (heads rewritten, space fields written back).
  writeAll(s / "SAFE.QOR", pristine);
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(run(s, "qorpak", {"SAFE", "-a", "IN\\BIG.BIN"}).status, 0);
  const auto whole = std::chrono::steady_clock::now() - started;

  // Kill points: at once, as the library grows (every 50,000 bytes), and at
  // late fractions of the whole run's time.
  struct KillPoint {
    int64_t growth;  // kill once the library grew by this much; -1: at once
    double late;     // or kill at this fraction of the whole run's time
  };
  std::vector<KillPoint> points = {{-1, 0}, {0, 0}};
  for (int k = 1; k <= 24; ++k) points.push_back({k * 50000, 0});
  for (double f : {0.9, 0.95, 0.98, 0.99, 1.0, 1.02}) points.push_back({-2, f});
  int killedMidway = 0;
  for (const KillPoint& point : points) {
    SCOPED_TRACE(std::to_string(point.growth) + " " + std::to_string(point.late));
    writeAll(s / "SAFE.QOR", pristine);
    auto begin = std::chrono::steady_clock::now();
    pid_t pid = spawnProgram(s, {"qorpak", {"SAFE", "-a", "IN\\BIG.BIN"}, s.work, "", {}});
    int wstatus = 0;
    bool exited = false;
    auto deadline = begin + std::chrono::seconds(120);
    while (!exited && std::chrono::steady_clock::now() < deadline) {
      if (point.growth == -1) break;
      if (point.growth >= 0) {
        std::error_code ec;
        uint64_t size = fs::file_size(s / "SAFE.QOR", ec);
        if (!ec && size >= base + static_cast<uint64_t>(point.growth) && size > base) break;
      } else if (std::chrono::steady_clock::now() - begin >=
                 std::chrono::duration_cast<std::chrono::steady_clock::duration>(whole * point.late)) {
        break;
      }
      exited = waitpid(pid, &wstatus, WNOHANG) == pid;
      if (!exited) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (!exited) {
      kill(pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
      ++killedMidway;
    }

    RunResult v = run(s, "qorunpak", {"SAFE", "-v"});
    ASSERT_EQ(v.status, 0) << describe(v);
    for (auto& [name, bytes] : old) EXPECT_NE(v.out.find(name), std::string::npos) << name << "\n" << v.out;
    std::error_code ec;
    fs::remove_all(s / "X", ec);
    fs::create_directories(s / "X");
    RunResult x = run(s, "qorunpak", {"SAFE", "X\\", "*.*"});
    ASSERT_EQ(x.status, 0) << describe(x);
    auto extracted = treeOf(s / "X");
    auto expected = old;
    if (extracted["BIG.BIN"] == big) expected["BIG.BIN"] = big;
    EXPECT_SAME_TREE(extracted, expected);
  }
  EXPECT_GT(killedMidway, 10) << "most kill points should hit a running addition";

  // After a crash the library takes further files, and everything is there.
  writeAll(s / "SAFE.QOR", pristine);
  pid_t pid = spawnProgram(s, {"qorpak", {"SAFE", "-a", "IN\\BIG.BIN"}, s.work, "", {}});
  while (fs::file_size(s / "SAFE.QOR") < base + 100000 && waitpid(pid, nullptr, WNOHANG) == 0)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  RunResult more = run(s, "qorpak", {"SAFE", "-a", "IN\\BIG.BIN"});
  ASSERT_EQ(more.status, 0) << describe(more);
  fs::remove_all(s / "X");
  fs::create_directories(s / "X");
  RunResult x = run(s, "qorunpak", {"SAFE", "X\\"});
  ASSERT_EQ(x.status, 0) << describe(x);
  auto expected = old;
  expected["BIG.BIN"] = big;
  EXPECT_SAME_TREE(treeOf(s / "X"), expected);
}

// A full disk while adding ends with the stream message and status 255 and
// leaves the library as it was; an output directory that cannot be written
// ends with the temporary-file message; no partial output remains.
TEST(ArchiveTest, FullDiskAndUnwritableOutput) {
  Scratch s;
  writeAll(s / "KEEP.TXT", textBytes(4000, 21));
  ASSERT_EQ(run(s, "qorpak", {"FULL", "KEEP.TXT"}).status, 0);
  fs::remove(s / "KEEP.TXT");
  const std::string before = readAll(s / "FULL.QOR");
  writeAll(s / "IN/HUGE.BIN", randomBytes(400000, 22));

  const rlim_t limit = before.size() + 20000;
  auto fileLimit = [limit] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit rl{limit, limit};
    setrlimit(RLIMIT_FSIZE, &rl);
  };
  RunResult full = run(s, "qorpak", {"FULL", "-a", "IN\\HUGE.BIN"}, "", {}, fileLimit);
  EXPECT_EQ(full.status, 255) << describe(full);
  EXPECT_NE(full.out.find("\nError writing to library."), std::string::npos) << full.out;
  EXPECT_SAME_BYTES(readAll(s / "FULL.QOR"), before) << "library left as it was";

  // Extraction onto a full disk.
  fs::create_directories(s / "OUT");
  writeAll(s / "IN/HUGE.BIN", randomBytes(400000, 22));
  ASSERT_EQ(run(s, "qorpak", {"FULL", "-a", "IN\\HUGE.BIN"}).status, 0);
  auto smallLimit = [] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit rl{100000, 100000};
    setrlimit(RLIMIT_FSIZE, &rl);
  };
  RunResult xfull = run(s, "qorunpak", {"FULL", "OUT\\", "HUGE.BIN"}, "", {}, smallLimit);
  EXPECT_EQ(xfull.status, 255) << describe(xfull);
  EXPECT_NE(xfull.out.find("\nError writing to file."), std::string::npos) << xfull.out;
  EXPECT_TRUE(treeOf(s / "OUT").empty());

  // An output directory that is not a directory.
  writeAll(s / "NOTADIR", "plain file");
  RunResult bad = run(s, "qorunpak", {"FULL", "NOTADIR\\"});
  EXPECT_EQ(bad.status, 255) << describe(bad);
  EXPECT_NE(bad.out.find("\nCannot open temporary file NOTADIR\\$ORLIB.ST$."), std::string::npos) << bad.out;
  EXPECT_EQ(readAll(s / "NOTADIR"), "plain file");
  expectNoTempFiles(s);
}

// Damaged libraries through both programs: every truncation and random byte
// flips end with a status of 0 or 255 and never crash or hang (the suite runs
// under the sanitizers, whose reports fail the check on standard error).
TEST(ArchiveTest, DamagedLibrariesNeverCrash) {
  Scratch s;
  writeAll(s / "A.TXT", textBytes(30000, 31));
  writeAll(s / "B.TXT", "bee");
  ASSERT_EQ(run(s, "qorpak", {"GOOD", "A.TXT", "B.TXT"}).status, 0);
  const std::string good = readAll(s / "GOOD.QOR");
  fs::remove(s / "A.TXT");
  fs::remove(s / "B.TXT");

  auto check = [&](const std::string& bytes, bool extract) {
    writeAll(s / "BAD.QOR", bytes);
    std::error_code ec;
    fs::remove_all(s / "X", ec);
    fs::create_directories(s / "X");
    RunResult r = extract ? run(s, "qorunpak", {"BAD", "X\\", "-o"}, "", {}, {}, 30)
                          : run(s, "qorunpak", {"BAD", "-v"}, "", {}, {}, 30);
    EXPECT_TRUE(r.status == 0 || r.status == 255) << describe(r);
    EXPECT_EQ(r.signal, 0) << describe(r);
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
  };
  // Truncations: every offset of the header, records and first chunk, then
  // sparser through the data.
  for (size_t cut = 0; cut < good.size(); cut += cut < 300 ? 1 : 97) check(good.substr(0, cut), cut % 2 == 1);
  std::mt19937 gen(77);
  for (int i = 0; i < 300; ++i) {
    std::string bad = good;
    int flips = 1 + static_cast<int>(gen() % 4);
    for (int f = 0; f < flips; ++f) {
      size_t at = gen() % (i % 3 == 0 ? std::min<size_t>(bad.size(), 200) : bad.size());
      bad[at] = static_cast<char>(gen());
    }
    check(bad, i % 2 == 0);
  }
  expectNoTempFiles(s);
}

}  // namespace
