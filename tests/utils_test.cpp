/*
 * Checks the path, copy, directory and overwrite helpers that take DOS-style names, and the
 * out-of-memory exit, by calling them in this process. Tests that touch the disk use the InTempDir
 * fixture, which moves into a scratch directory and resets the shared run state before and after
 * each test. Expected values mostly sit in case tables, and ConsoleCapture supplies the keys and
 * collects the printed text, so messages are compared to the last character.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/run_support.h"
#include "platform/console.h"
#include "platform/fatal.h"
#include "tests/test_support.h"
#include "base/run_settings.h"
#include "base/utils.h"
#include "tools/run_reset.h"

namespace fs = std::filesystem;

namespace {
using Opt = std::optional<std::string>;
// Absent is not the same as empty: "PLAN" has no extension (none), while "PLAN." has an empty one
// ("").
const Opt none = std::nullopt;

// Runs each test in a fresh current directory, so relative DOS names work.
class InTempDir : public testing::Test {
 protected:
  // cwd_ is built with the fixture, before this runs. If its directory could not be made, the
  // assertion ends SetUp and the test body is not run, so nothing is written into the caller's
  // directory.
  void SetUp() override {
    ASSERT_FALSE(cwd_.path().empty());
    resetRun(testRun());
  }
  void TearDown() override { resetRun(testRun()); }
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // helper under test looks at it.
  static void write(const std::string& name) { std::ofstream(name) << "old"; }
  TempCurrentDir cwd_{"qorUtil"};
};
}  // namespace

TEST(SplitPathTest, EveryFormOfPath) {
  struct Case {
    const char* path;
    Opt dir, base, ext;
  } cases[] = {
      {"C:\\DWG\\PLAN.DWG", "C:\\DWG\\", "PLAN", "DWG"},
      {"PLAN", none, "PLAN", none},
      {"C:\\DWG\\", "C:\\DWG\\", none, none},
      {"C:", "C:", none, none},
      {"C:PLAN.DWG", "C:", "PLAN", "DWG"},
      {"..\\PLAN", "..\\", "PLAN", none},
      {"PLAN.", none, "PLAN", ""},
      {"DIR.OLD\\PLAN", "DIR.OLD\\", "PLAN", none},
      {"C:/DWG/PLAN.DWG", "C:\\DWG\\", "PLAN", "DWG"},  // "/" counts as "\"
      {"A/B\\C.D.E", "A\\B\\", "C.D", "E"},
      {".DWG", none, none, "DWG"},
      {"\\PLAN.DWG", "\\", "PLAN", "DWG"},
      {"", none, none, none},
  };
  for (const auto& c : cases) {
    PathParts p = splitPath(c.path);
    EXPECT_EQ(p.dir, c.dir) << c.path;
    EXPECT_EQ(p.base, c.base) << c.path;
    EXPECT_EQ(p.ext, c.ext) << c.path;
  }
}

TEST(SplitPathTest, ToBackslashesChangesInPlace) {
  std::string s = "a/b\\c/";
  // Comparing addresses shows that the result refers to the argument itself, not to a converted
  // copy.
  EXPECT_EQ(&toBackslashes(s), &s);
  EXPECT_EQ(s, "a\\b\\c\\");
}

// The limit counts the characters kept: 10 characters against 8 are cut and may warn, exactly 8
// pass silently.
TEST(CopyBoundedTest, CutsLongTextsAndWarnsOnRequest) {
  struct Case {
    const char* source;
    size_t max;
    bool warn;
    const char* result;
    const char* message;
  } cases[] = {
      {"ABCDEFGHIJ", 8, true, "ABCDEFGH", "\nWarning: ABCDEFGHIJ is 10 characters, expected <= 8."},
      {"ABCDEFGHIJ", 8, false, "ABCDEFGH", ""},
      {"ABCDEFGH", 8, true, "ABCDEFGH", ""},
      {"", 0, true, "", ""},
  };
  for (const auto& c : cases) {
    ConsoleCapture cap;
    EXPECT_EQ(copyBounded(c.source, c.max, c.warn), c.result) << c.source;
    EXPECT_EQ(cap.out, c.message) << c.source;
  }
}

TEST_F(InTempDir, MakeDirsCreatesEveryMissingLevelAndLeavesExistingOnes) {
  fs::create_directory("A");
  std::ofstream("A/keep") << "x";
  EXPECT_EQ(makeDirs("A\\B\\C\\PLAN.DWG"), 1);
  EXPECT_TRUE(fs::is_directory("A/B/C"));
  EXPECT_FALSE(fs::exists("A/B/C/PLAN.DWG"));
  EXPECT_TRUE(fs::exists("A/keep"));
  // All present (also reached in another letter case): nothing changes.
  EXPECT_EQ(makeDirs("a\\b\\c\\"), 1);
  // On a case-sensitive file system a lower-case "a" would appear here if the existing "A" had not
  // been matched.
  EXPECT_FALSE(fs::exists("a"));
  // A file in the way is not replaced; the failure is ignored.
  std::ofstream("F") << "x";
  // The result is 1 even though F\G cannot be made, so it does not prove that the directories
  // exist.
  EXPECT_EQ(makeDirs("F\\G\\X"), 1);
  EXPECT_TRUE(fs::is_regular_file("F"));
  // Absolute path with a drive prefix.
  std::string abs = "C:" + fs::current_path().string() + "/D1/D2/";
  toBackslashes(abs);
  EXPECT_EQ(makeDirs(abs), 1);
  EXPECT_TRUE(fs::is_directory("D1/D2"));
}

TEST_F(InTempDir, MayWriteAsksOnlyForExistingFiles) {
  // Blanks out the prompt line; expected only after a yes, as a refusal leaves the prompt
  // standing.
  const std::string clear = "\r" + std::string(64, ' ') + "\r";
  struct Case {
    const char* label;
    bool exists;
    bool noPrompt;
    bool deleteFlag;
    const char* keys;
    bool answer;
    std::string out;
    bool stillThere;
  } cases[] = {
      {"missing", false, false, true, "", true, "", false},
      {"yes, delete", true, false, true, "y", true, "File OLD.DWG exists, overwrite?" + clear, false},
      {"Yes, keep", true, false, false, "Y", true, "File OLD.DWG exists, overwrite?" + clear, true},
      {"no", true, false, true, "n", false, "File OLD.DWG exists, overwrite?", true},
      {"end of input", true, false, true, "", false, "File OLD.DWG exists, overwrite?", true},
      {"no prompt, delete", true, true, true, "", true, "", false},
      {"no prompt, keep", true, true, false, "", true, "", true},
  };
  for (const auto& c : cases) {
    // Some cases keep the file, so each starts by removing it. The name on disk is lower case
    // while mayWrite is given upper case.
    fs::remove("old.dwg");
    if (c.exists) write("old.dwg");
    RunSettings settings;
    settings.noOverwritePrompt = c.noPrompt;
    ConsoleCapture cap(c.keys);
    EXPECT_EQ(mayWrite("OLD.DWG", c.deleteFlag, settings), c.answer) << c.label;
    EXPECT_EQ(cap.out, c.out) << c.label;
    EXPECT_EQ(fs::exists("old.dwg"), c.stillThere) << c.label;
    EXPECT_LE(cap.keysRead, 1u) << c.label;
  }
}

TEST_F(InTempDir, MayWriteRefusesWhenTheOldFileCannotBeDeleted) {
  fs::create_directory("LIB.QOR");  // exists, but cannot be deleted as a file
  RunSettings settings;
  settings.noOverwritePrompt = true;
  ConsoleCapture cap;
  EXPECT_FALSE(mayWrite("LIB.QOR", true, settings));
  EXPECT_EQ(cap.out, "\nCould not overwrite file LIB.QOR");
}

TEST(OutOfMemoryTest, PrintsBothLinesAndEndsWithStatus255) {
  ConsoleCapture cap;
  // The lambda's 0 would become the status if outOfMemory returned; 255 shows that it ended the
  // run itself.
  int status = runProgram([] {
    outOfMemory();
    return 0;
  });
  EXPECT_EQ(status, 255);
  EXPECT_EQ(cap.out, "\nSorry, Memory exhausted.\nPlease increase the available memory or use the 386 version.");
}
