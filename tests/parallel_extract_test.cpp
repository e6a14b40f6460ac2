// Extraction by several worker processes: what is printed, the status and
// the files made are what one process gives.
#include "tests/archive_harness.h"

using namespace archive_harness;

namespace {

// Runs qorunpak (or qorpak -u) in `dir` below the work tree with the
// library one level up.
RunResult unpackIn(const Scratch& s, const std::string& dir, const std::string& program,
                   std::vector<std::string> args, const std::string& input = "") {
  fs::create_directories(s / dir);
  return run(s, program, std::move(args), input, s / dir);
}

std::map<std::string, std::time_t> stampsOf(const fs::path& dir) {
  std::map<std::string, std::time_t> stamps;
  for (auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) stamps[fs::relative(e.path(), dir).string()] = mtimeOf(e.path());
  return stamps;
}

// One process against four, each in a fresh folder of its own.
void expectSameAsOneProcess(const Scratch& s, const std::string& name, const std::string& program,
                            const std::vector<std::string>& args, const std::string& input = "",
                            const std::function<void(const fs::path&)>& prepare = {}) {
  SCOPED_TRACE(name);
  std::error_code ec;
  fs::remove_all(s / "one", ec);
  fs::remove_all(s / "four", ec);
  fs::create_directories(s / "one");
  fs::create_directories(s / "four");
  if (prepare) {
    prepare(s / "one");
    prepare(s / "four");
  }
  std::vector<std::string> oneArgs = args, fourArgs = args;
  oneArgs.push_back("-j1");
  fourArgs.push_back("-j4");
  RunResult one = unpackIn(s, "one", program, oneArgs, input);
  RunResult four = unpackIn(s, "four", program, fourArgs, input);
  EXPECT_EQ(four.status, one.status) << describe(four);
  EXPECT_EQ(four.out, one.out) << firstDifference(four.out, one.out);
  EXPECT_SAME_TREE(treeOf(s / "four"), treeOf(s / "one"));
  EXPECT_EQ(stampsOf(s / "four"), stampsOf(s / "one"));
}

}  // namespace

// Drawings (sample drawings stored encoded) and text files in folders,
// extracted with the options that change what is made or printed.
TEST(ParallelExtractTest, OutputAndFilesAsOneProcess) {
  QOR_NEED_SAMPLES_AT("r12");
  Scratch s;
  std::time_t stamp = localStamp(2003, 4, 5, 6, 7, 8);
  int n = 0;
  for (const char* release : {"r10", "r12", "r9"})
    for (auto& e : fs::directory_iterator(samplesDir() + "/" + release))
      if (e.path().extension() == ".dwg") {
        const std::string rel = std::string("TREE/") + release + "/D" + std::to_string(n++) + ".DWG";
        fs::create_directories((s / rel).parent_path());
        fs::copy_file(e.path(), s / rel);
      }
  for (int i = 0; i < 30; ++i) {
    const std::string rel = "TREE/T" + std::to_string(i % 3) + "/F" + std::to_string(i) + ".TXT";
    fs::create_directories((s / rel).parent_path());
    writeAll(s / rel, textBytes(200 + 37 * i, i));
    setMtime(s / rel, stamp + 86400 * i);
  }
  RunResult add = run(s, "qorpak", {"LIB", "-s", "-p", "TREE\\*.*"});
  ASSERT_EQ(add.status, 0) << describe(add);

  struct Case {
    std::string name, program;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"default", "qorunpak", {"..\\LIB"}},
      {"into an output folder", "qorunpak", {"..\\LIB", "OUT\\NEW\\"}},
      {"DXF", "qorunpak", {"..\\LIB", "-f"}},
      {"release 10", "qorunpak", {"..\\LIB", "-t"}},
      {"with directories", "qorunpak", {"..\\LIB", "-d"}},
      {"patterns", "qorunpak", {"..\\LIB", "-d", "F1*.TXT", "*.DWG"}},
      {"from the compress tool", "qorpak", {"..\\LIB", "-u", "-d"}},
  };
  for (const Case& c : cases) expectSameAsOneProcess(s, c.name, c.program, c.args);
  expectNoTempFiles(s);
}

// Where the order of the members or a key press decides, one process does
// the work: two members making one file, a file that exists already.
TEST(ParallelExtractTest, CollisionsAndQuestionsAsOneProcess) {
  Scratch s;
  for (int i = 0; i < 12; ++i) {
    const std::string rel = "TREE/S" + std::to_string(i % 4) + "/F" + std::to_string(i % 6) + ".TXT";
    fs::create_directories((s / rel).parent_path());
    writeAll(s / rel, textBytes(100 + i, i));
  }
  ASSERT_EQ(run(s, "qorpak", {"LIB", "-s", "-p", "TREE\\*.*"}).status, 0);
  auto existing = [](const fs::path& dir) { writeAll(dir / "F3.TXT", "older"); };
  expectSameAsOneProcess(s, "same name, asked", "qorunpak", {"..\\LIB"}, "YNY");
  expectSameAsOneProcess(s, "same name, written over", "qorunpak", {"..\\LIB", "-o"});
  expectSameAsOneProcess(s, "same name and an existing file, asked", "qorunpak", {"..\\LIB", "F3.TXT", "F4.TXT"}, "YY",
                         existing);
  expectSameAsOneProcess(s, "existing file, asked", "qorunpak", {"..\\LIB", "-d"}, "N",
                         [](const fs::path& dir) {
                           fs::create_directories(dir / "TREE/S3");
                           writeAll(dir / "TREE/S3/F3.TXT", "older");
                         });
  expectNoTempFiles(s);
}

// A damaged member in the middle ends the run where one process ends it:
// the same lines up to its message, the same status, no temporary file.
TEST(ParallelExtractTest, DamagedMemberEndsTheRunInOrder) {
  Scratch s;
  const uint16_t d = dosDate(2001, 7, 8), t = dosTime(9, 30, 0);
  std::vector<HandMember> members;
  for (int i = 0; i < 16; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "M%02d.TXT", i);
    members.push_back({name, textBytes(50 + i, i), d, t});
  }
  std::string lib = handMadeLibrary(2, members);
  const std::map<std::string, uint32_t> at = recordsByName(lib);
  const std::string damaged = "M07.TXT";
  patch32(lib, at.at(damaged) + 2 + damaged.size() + 1 + 20 + 4, 104282);
  writeAll(s / "D.QOR", lib);

  RunResult one = unpackIn(s, "one", "qorunpak", {"..\\D", "-j1"});
  RunResult four = unpackIn(s, "four", "qorunpak", {"..\\D", "-j4"});
  EXPECT_EQ(one.status, 255) << describe(one);
  EXPECT_EQ(four.status, one.status) << describe(four);
  EXPECT_EQ(four.out, one.out) << firstDifference(four.out, one.out);
  EXPECT_NE(four.out.find("\nCorrupted library file."), std::string::npos) << four.out;
  // Every file one process made is there, whole.
  const std::map<std::string, std::string> made = treeOf(s / "one");
  std::map<std::string, std::string> byFour = treeOf(s / "four");
  for (const auto& [name, bytes] : made) EXPECT_EQ(byFour[name], bytes) << name;
  EXPECT_EQ(made.count(damaged), 0u);
  EXPECT_EQ(byFour.count(damaged), 0u);
  expectNoTempFiles(s);
}

// A run stopped from outside while its workers write stops them first: when
// it has ended, no worker's temporary file is left, and every file made is
// whole.
TEST(ParallelExtractTest, StoppedRunLeavesNoTemporaryFiles) {
  Scratch s;
  std::map<std::string, std::string> src;
  for (int i = 0; i < 8; ++i) {
    const std::string name = "BIG" + std::to_string(i) + ".BIN";
    src[name] = textBytes(600000, 60 + i) + randomBytes(300000, 70 + i);
    writeAll(s / ("IN/" + name), src[name]);
  }
  ASSERT_EQ(run(s, "qorpak", {"SIG", "IN\\*.BIN"}).status, 0);
  pid_t pid = spawnProgram(s, {"qorunpak", {"SIG", "OUT\\", "-j4"}, s.work, "", {}});
  fs::create_directories(s / "OUT");
  const int wstatus = interruptOnceTempAppears(pid, s / "OUT", SIGTERM);
  if (WIFSIGNALED(wstatus)) EXPECT_EQ(WTERMSIG(wstatus), SIGTERM);
  else EXPECT_EQ(WEXITSTATUS(wstatus), 0);
  EXPECT_FALSE(holdsTempFile(s / "OUT")) << "temporary file left behind";
  for (const auto& [name, bytes] : treeOf(s / "OUT")) EXPECT_EQ(bytes == src[name], true) << name;
  expectNoTempFiles(s);
}
