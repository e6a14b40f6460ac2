// The library survives a killed addition, a full disk and an output
// directory that cannot be written, through the real programs.
#include <gtest/gtest.h>

#include "tests/archive_harness.h"

namespace {
using namespace archive_harness;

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
  const std::string addedWhole = readAll(s / "SAFE.QOR");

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
  // A killed run leaves no scratch file beside its input.
  expectNoTempFiles(s);

  // After a crash the library takes further files, and everything is there
  // (a pattern over the input folder finds nothing of the killed runs). The
  // killed run's bytes are cut off first: the library is exactly what the
  // same addition gives without a crash.
  writeAll(s / "SAFE.QOR", pristine);
  pid_t pid = spawnProgram(s, {"qorpak", {"SAFE", "-a", "IN\\BIG.BIN"}, s.work, "", {}});
  while (fs::file_size(s / "SAFE.QOR") < base + 100000 && waitpid(pid, nullptr, WNOHANG) == 0)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  ASSERT_GT(fs::file_size(s / "SAFE.QOR"), base + 100000);
  RunResult more = run(s, "qorpak", {"SAFE", "-a", "IN\\*.*"});
  ASSERT_EQ(more.status, 0) << describe(more);
  EXPECT_SAME_BYTES(readAll(s / "SAFE.QOR"), addedWhole);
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

  // A new library that cannot be written is not left behind as a file that
  // is no library (the limit also cuts the console output, so only the
  // status is checked).
  writeAll(s / "IN/SMALL.TXT", "small");
  auto headerLimit = [] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit rl{100, 100};
    setrlimit(RLIMIT_FSIZE, &rl);
  };
  RunResult none = run(s, "qorpak", {"NEWLIB", "IN\\SMALL.TXT"}, "", {}, headerLimit);
  EXPECT_EQ(none.status, 255) << describe(none);
  EXPECT_FALSE(fs::exists(s / "NEWLIB.QOR"));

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
  EXPECT_NE(bad.out.find("\nCannot create output folder NOTADIR."), std::string::npos) << bad.out;
  EXPECT_EQ(readAll(s / "NOTADIR"), "plain file");
  expectNoTempFiles(s);
}

// Interrupting a run (Ctrl-C, a terminal hang-up, a plain kill) ends it by
// that signal and removes its temporary files: an extraction stopped while
// it writes its temporary output leaves neither it nor a partial file.
TEST(ArchiveTest, InterruptedRunsRemoveTheirTemporaryFiles) {
  Scratch s;
  const std::string big = textBytes(2000000, 51) + randomBytes(1000000, 52);
  writeAll(s / "IN/BIG.BIN", big);
  ASSERT_EQ(run(s, "qorpak", {"SIG", "IN\\BIG.BIN"}).status, 0);
  int interrupted = 0;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    std::error_code ec;
    fs::remove_all(s / "OUT", ec);
    fs::create_directories(s / "OUT");
    pid_t pid = spawnProgram(s, {"qorunpak", {"SIG", "OUT\\", "-o"}, s.work, "", {}});
    const int wstatus = interruptOnceTempAppears(pid, s / "OUT", sig);
    if (WIFSIGNALED(wstatus)) {
      EXPECT_EQ(WTERMSIG(wstatus), sig);
      ++interrupted;
    } else {
      EXPECT_EQ(WEXITSTATUS(wstatus), 0);
    }
    EXPECT_FALSE(holdsTempFile(s / "OUT")) << "temporary file left behind";
    auto out = treeOf(s / "OUT");
    if (out.count("BIG.BIN")) {
      EXPECT_SAME_BYTES(out["BIG.BIN"], big);
    }
  }
  EXPECT_GT(interrupted, 0) << "no signal reached a running extraction";
  expectNoTempFiles(s);
}

}  // namespace
