// Adding many drawings with worker processes encoding them ahead: the
// library is byte for byte the one a single process writes, and so are the
// printed output and the status.
#include <signal.h>

#include "platform/console.h"
#include "tests/archive_harness.h"
#include "tests/synthetic_drawings.h"

using namespace archive_harness;

namespace {

const std::time_t kStamp = localStamp(2004, 5, 6, 7, 8, 10);

// The input tree, made once per test in `dir`: our writer's synthetic
// drawings (one of them switches the run to 8-byte reals) and text files at
// the top, found first; below them sample drawings of releases 9 to 12 in
// their folders, a damaged drawing and a text file named as a drawing among
// them.
void makeInputs(const fs::path& dir) {
  for (const char* release : {"r9", "r10", "r12"})
    for (auto& e : fs::recursive_directory_iterator(samplesDir() + "/" + release))
      if (e.is_regular_file() && (e.path().extension() == ".dwg" || e.path().extension() == ".DWG")) {
        const fs::path to = dir / "TREE" / release / fs::relative(e.path(), samplesDir() + "/" + release);
        fs::create_directories(to.parent_path());
        fs::copy_file(e.path(), to);
      }
  {
    ConsoleCapture quiet;
    (void)writeSyntheticDrawings(dir / "TREE");
  }
  const std::string sample = readAll(fs::path(samplesDir()) / "r12" / "entities-2d.dwg");
  writeAll(dir / "TREE" / "r12" / "CUT.DWG", sample.substr(0, sample.size() * 3 / 5));
  writeAll(dir / "TREE" / "r12" / "NOTES.DWG", textBytes(900, 3));
  for (int i = 0; i < 6; ++i) writeAll(dir / "TREE" / ("F" + std::to_string(i) + ".TXT"), textBytes(300 + 41 * i, i));
  for (auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) setMtime(e.path(), kStamp);
}

struct Outcome {
  RunResult run;
  std::string library;
};

// Runs qorpak in a fresh copy of the inputs under `name`, after `before`
// (a first run, for -a).
Outcome addIn(const Scratch& s, const std::string& name, const std::vector<std::string>& args,
              const std::vector<std::string>& before) {
  std::error_code ec;
  fs::remove_all(s / name, ec);
  fs::create_directories(s / name);
  fs::copy(s / "IN", s / name, fs::copy_options::recursive);
  for (auto& e : fs::recursive_directory_iterator(s / name))
    if (e.is_regular_file()) setMtime(e.path(), kStamp);
  if (!before.empty()) {
    EXPECT_EQ(run(s, "qorpak", before, "", s / name).status, 0);
  }
  Outcome o{run(s, "qorpak", args, "", s / name), ""};
  o.library = readAll(s / name / "LIB.QOR");
  return o;
}

// One process against four: the library, what is printed and the status.
void expectSameAsOneProcess(const Scratch& s, const std::string& what, std::vector<std::string> args,
                            const std::vector<std::string>& before = {}) {
  SCOPED_TRACE(what);
  std::vector<std::string> oneArgs = args, fourArgs = args;
  oneArgs.push_back("-j1");
  fourArgs.push_back("-j4");
  const Outcome one = addIn(s, "ONE", oneArgs, before);
  const Outcome four = addIn(s, "FOUR", fourArgs, before);
  EXPECT_EQ(one.run.status, 0) << describe(one.run);
  EXPECT_FALSE(one.library.empty());
  EXPECT_EQ(four.run.status, one.run.status) << describe(four.run);
  EXPECT_EQ(four.run.out, one.run.out) << firstDifference(four.run.out, one.run.out);
  EXPECT_SAME_BYTES(four.library, one.library);
}

}  // namespace

// Drawings of several releases, files among them, a drawing that switches
// the run to 8-byte reals, a damaged one: under each option set that changes
// what the encoder writes, and with -a to a library holding some of them.
TEST(ParallelAddTest, LibraryAndOutputAsOneProcess) {
  QOR_NEED_SAMPLES_AT("r12");
  Scratch s;
  makeInputs(s / "IN");
  const std::vector<std::string> all{"LIB", "-s", "-p", "TREE\\*.*"};
  {
    // The inputs hold what the cases are for.
    const Outcome probe = addIn(s, "PROBE", {"LIB", "-s", "-p", "TREE\\*.*", "-j1"}, {});
    ASSERT_EQ(probe.run.status, 0) << describe(probe.run);
    EXPECT_NE(probe.run.out.find("\nSwitching to 8 byte reals for "), std::string::npos) << probe.run.out;
    EXPECT_NE(probe.run.out.find("Stored without encoding."), std::string::npos) << probe.run.out;
  }
  struct Case {
    std::string what;
    std::vector<std::string> options;
  };
  const std::vector<Case> cases = {
      {"default", {}},          {"maximum", {"-ex"}},          {"exact reals", {"-r8"}},
      {"shared tables", {"-ey"}}, {"tables removed", {"-kt"}}, {"quantised, handles removed", {"-q4", "-kh"}},
      {"high ratio", {"-eh"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = all;
    args.insert(args.end(), c.options.begin(), c.options.end());
    expectSameAsOneProcess(s, c.what, args);
  }
  // Drawings named one by one, as a batch built with xargs names them.
  std::vector<std::string> named{"LIB", "TREE\\SYN12.DWG", "TREE\\SYN10.DWG"};
  for (auto& e : fs::directory_iterator(s / "IN" / "TREE" / "r12"))
    if (e.is_regular_file()) named.push_back("TREE\\R12\\" + e.path().filename().string());
  std::sort(named.begin() + 3, named.end());
  expectSameAsOneProcess(s, "named one by one", named);
  expectSameAsOneProcess(s, "added to a library", {"LIB", "-a", "-s", "-p", "TREE\\*.DWG"},
                         {"LIB", "-s", "-p", "TREE\\R12\\*.DWG", "-j1"});
  expectNoTempFiles(s);
}

// A run killed while its workers encode leaves the library as a killed
// single process does (the next addition opens it) and, once the workers
// have seen their parent go, no temporary file anywhere.
TEST(ParallelAddTest, KilledRunLeavesNoTemporaryFiles) {
  QOR_NEED_SAMPLES_AT("r12");
  Scratch s;
  const std::string drawing = readAll(fs::path(samplesDir()) / "r12" / "ACEB10.dwg");
  fs::create_directories(s / "IN");
  fs::create_directories(s / "TMP");
  for (int i = 0; i < 60; ++i) writeAll(s / ("IN/D" + std::to_string(100 + i) + ".DWG"), drawing);
  const std::string temp = (s / "TMP").string();
  pid_t pid = spawnProgram(s, {"qorpak", {"LIB", "IN\\*.DWG", "-j4"}, s.work, "", [temp] { setenv("TEMP", temp.c_str(), 1); }});
  // Killed once the library has members.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int wstatus = 0;
  bool exited = false;
  while (!(exited = waitpid(pid, &wstatus, WNOHANG) == pid) && std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    if (fs::file_size(s / "LIB.QOR", ec) > 40000) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  if (!exited) {
    kill(pid, SIGKILL);
    waitpid(pid, &wstatus, 0);
  }
  // The workers end on their own once their parent is gone.
  auto tempFileIn = [](const fs::path& dir) {
    for (auto& e : fs::directory_iterator(dir)) {
      std::string name = e.path().filename().string();
      std::transform(name.begin(), name.end(), name.begin(), ::toupper);
      if (name.rfind("$ORLIB", 0) == 0) return true;
    }
    return false;
  };
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (tempFileIn(s / "TMP") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(tempFileIn(s / "TMP")) << "a worker's temporary file was left";
  RunResult more = run(s, "qorpak", {"LIB", "-a", "IN\\D100.DWG", "-j4"});
  EXPECT_EQ(more.status, 0) << describe(more);
  RunResult listing = run(s, "qorunpak", {"LIB", "-v"});
  EXPECT_EQ(listing.status, 0) << describe(listing);
  expectNoTempFiles(s);
}
