// Shared harness of the end-to-end archive tests: running the real programs
// in a scratch tree, files and dates, listing lines, hand-made libraries.
#pragma once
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

#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace archive_harness {

// ---- Running the programs --------------------------------------------------

struct RunResult {
  int status = -1;  // exit status, or -1 when killed by a signal
  int signal = 0;
  std::string out, err;
};

// A scratch tree removed at the end: `work` is the programs' current
// directory, `io` holds their redirected standard streams (outside `work`, so
// that no pattern ever finds them).
struct Scratch {
  TempDir dir{"qor_archive_"};
  fs::path root = dir.path(), work = root / "work", io = root / "io";
  Scratch() {
    EXPECT_FALSE(dir.path().empty()) << "no scratch tree";
    fs::create_directories(work);
    fs::create_directories(io);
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

// The newest record of each member name, found along the arrival chain of a
// hand-made library (one flags byte, kind 2).
std::map<std::string, uint32_t> recordsByName(const std::string& lib) {
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(lib[at + i]);
    return v;
  };
  std::map<std::string, uint32_t> found;
  for (uint32_t at = u32(34 + 5 * 5 + 1); at != 0;) {
    const size_t n = static_cast<unsigned char>(lib[at + 1]);
    found.try_emplace(lib.substr(at + 2, n), at);
    at = u32(at + 2 + n + 1 + 12);
  }
  return found;
}

// Whether the folder holds one of the run's temporary files ("$ORLIB...").
bool holdsTempFile(const fs::path& dir) {
  for (auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind("$ORLIB", 0) == 0) return true;
  return false;
}

// Whether the process or one of its children holds a file in `dir` open
// that has no name there (a file made without a name, not yet linked in).
bool writesUnnamedInto(pid_t pid, const fs::path& dir) {
  std::vector<pid_t> family{pid};
  std::error_code ec;
  for (auto& e : fs::directory_iterator("/proc", ec)) {
    std::ifstream stat(e.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == pid)
      family.push_back(static_cast<pid_t>(std::atoi(e.path().filename().c_str())));
  }
  const std::string prefix = fs::weakly_canonical(dir).string() + "/";
  for (pid_t p : family)
    for (auto& fd : fs::directory_iterator("/proc/" + std::to_string(p) + "/fd", ec)) {
      const std::string target = fs::read_symlink(fd.path(), ec).string();
      if (!ec && target.rfind(prefix, 0) == 0 && target.ends_with(" (deleted)")) return true;
    }
  return false;
}

// Waits (at most a minute) until the program ends or a temporary file appears
// in `dir` (one with a temporary name, or one without a name the program or
// a worker of it holds open there); in the second case sends it `sig` and
// waits for it. Returns its wait status.
int interruptOnceTempAppears(pid_t pid, const fs::path& dir, int sig) {
  int wstatus = 0;
  bool exited = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!(exited = waitpid(pid, &wstatus, WNOHANG) == pid) && !holdsTempFile(dir) &&
         !writesUnnamedInto(pid, dir) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  if (!exited) {
    kill(pid, sig);
    waitpid(pid, &wstatus, 0);
  }
  return wstatus;
}

}  // namespace archive_harness
