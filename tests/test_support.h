// Helpers shared by the test programs: where the sample drawings and the
// built programs are, scratch directories, whole-file reads and writes,
// running a built program in a directory or a shell command, and the outside
// checkers (the independent DWG reader under tests/node, ezdxf's audit).
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

// The sample drawings: QOR_SAMPLES, or the shared folder beside the source tree.
inline std::string samplesDir() {
  if (const char* env = std::getenv("QOR_SAMPLES")) return env;
  return QOR_SOURCE_DIR "/../shared/dwg-samples";
}

// Whether a missing sample folder is a failure (QOR_REQUIRE_SAMPLES set to
// anything but "0", as CI does) rather than a reason to skip.
inline bool samplesRequired() {
  const char* env = std::getenv("QOR_REQUIRE_SAMPLES");
  return env && *env && std::string(env) != "0";
}

// Whether the sample folder (or `rel` below it, "" for the folder itself) is
// there. Set-up code that prepares samples for a whole suite asks this; the
// tests themselves use QOR_NEED_SAMPLES below.
inline bool haveSamples(const std::string& rel = "") {
  return std::filesystem::exists(samplesDir() + "/" + rel);
}

// The one way a test meets missing sample drawings: skipped with one line
// saying so, or failed when the samples are required. A test that needs one
// particular sample names it (`rel` below the folder); the other shared
// material beside the samples is named from there ("../cx-golden").
#define QOR_SAMPLES_MISSING()                                                                \
  do {                                                                                       \
    if (samplesRequired()) FAIL() << "sample drawings missing at " << samplesDir();          \
    GTEST_SKIP() << "no sample drawings at " << samplesDir() << " (set QOR_SAMPLES)";        \
  } while (0)
#define QOR_NEED_SAMPLES_AT(rel)                                                             \
  do {                                                                                       \
    if (!haveSamples(rel)) QOR_SAMPLES_MISSING();                                             \
  } while (0)
#define QOR_NEED_SAMPLES() QOR_NEED_SAMPLES_AT("")

// The built programs: QOR_BIN_DIR, or the build tree of this test.
inline std::string binDir() {
  if (const char* env = std::getenv("QOR_BIN_DIR")) return env;
  return QOR_BINARY_DIR;
}

// The sample drawing files (.dwg or .DWG) below the samples' folder `under`
// ("" for all of them), sorted; none when it is missing. The drawings in a
// folder "unsupported" (releases the programs refuse) are left out unless
// `withUnsupported`.
inline std::vector<std::string> sampleFiles(const std::string& under = "", bool withUnsupported = false) {
  namespace fs = std::filesystem;
  const fs::path samples = samplesDir();
  const fs::path root = under.empty() ? samples : samples / under;
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string ext = it->path().extension().string();
    if (!it->is_regular_file() || (ext != ".dwg" && ext != ".DWG")) continue;
    bool unsupported = false;
    for (const fs::path& part : it->path().lexically_relative(samples)) unsupported |= part == "unsupported";
    if (unsupported && !withUnsupported) continue;
    out.push_back(it->path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A fresh directory under /tmp (its name begins with `prefix`), removed with
// everything in it at the end; path() is empty when it could not be made.
// Not under the environment's temporary directory: tests set TEMP, which
// names the programs' scratch directory, to places that go away.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix) {
    std::string tmpl = "/tmp/" + prefix + "XXXXXX";
    if (mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A TempDir that is the current directory while it lasts (relative names
// then land in it); the previous current directory comes back at the end.
class TempCurrentDir : public TempDir {
 public:
  explicit TempCurrentDir(const std::string& prefix)
      : TempDir(prefix), saved_(std::filesystem::current_path()) {
    if (!path().empty()) std::filesystem::current_path(path());
  }
  ~TempCurrentDir() {
    std::error_code ec;
    std::filesystem::current_path(saved_, ec);
  }

 private:
  std::filesystem::path saved_;
};

// A whole file (empty when it cannot be read).
inline std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<uint8_t> fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes the whole file, making its folder first; false when it could not
// be written.
inline bool writeAll(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ec;
  if (!path.parent_path().empty()) std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return !out.fail();
}

inline bool writeAll(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  return writeAll(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

struct ProgramRun {
  int status;       // exit status, -1 when it did not exit normally
  std::string out;  // standard output and standard error together
};

// Runs a built program in `cwd` with the arguments (each quoted), no console
// input, its output collected in cwd/run.out.
inline ProgramRun runProgram(const std::filesystem::path& cwd, const std::string& program,
                             const std::vector<std::string>& args) {
  std::string cmd = "cd '" + cwd.string() + "' && '" + binDir() + "/" + program + "'";
  for (const std::string& a : args) cmd += " '" + a + "'";
  cmd += " </dev/null >'" + (cwd / "run.out").string() + "' 2>&1";
  int rc = std::system(cmd.c_str());
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, readAll(cwd / "run.out")};
}

inline int runProgram(const std::filesystem::path& cwd, const std::string& program,
                      const std::vector<std::string>& args, std::string& output) {
  ProgramRun r = runProgram(cwd, program, args);
  output = std::move(r.out);
  return r.status;
}

// Runs a shell command and collects its standard output (the command
// redirects standard error itself where that is wanted).
inline ProgramRun runCommand(const std::string& command) {
  ProgramRun r{-1, {}};
  std::FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
  int rc = pclose(p);
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return r;
}

// The independent reader must be there: CI installs it (tests/node, npm ci).
// A failure (not a skip) when it is missing.
inline bool nodeReady() {
  static int ready = -1;
  if (ready < 0) {
    bool modules = std::filesystem::exists(QOR_SOURCE_DIR "/tests/node/node_modules/@mlightcad/libredwg-web");
    ready = modules && std::system("node --version >/dev/null 2>&1") == 0;
  }
  if (!ready) ADD_FAILURE() << "node and tests/node/node_modules are needed (npm ci in tests/node)";
  return ready;
}

// ezdxf loads and audits the files in one run; the test fails (it does not
// skip) when ezdxf is not there.
inline void expectEzdxfClean(const std::vector<std::filesystem::path>& files) {
  ASSERT_FALSE(files.empty());
  std::string command = "/usr/bin/python3 " QOR_SOURCE_DIR "/tests/dxf_audit.py";
  for (const std::filesystem::path& f : files) command += " '" + f.string() + "'";
  ProgramRun run = runCommand(command + " 2>&1");
  EXPECT_EQ(run.status, 0) << "ezdxf on " << (files.size() == 1 ? files[0].string() : "the files") << ":\n"
                           << run.out;
}

inline void expectEzdxfClean(const std::string& path) {
  expectEzdxfClean(std::vector<std::filesystem::path>{path});
}
