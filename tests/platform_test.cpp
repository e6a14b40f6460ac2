#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/cached_reader.h"
#include "platform/console.h"
#include "platform/dir_search.h"
#include "platform/dos_path.h"
#include "platform/fatal.h"
#include "platform/file_ops.h"
#include "platform/fp_signal.h"
#include "platform/file_truncate.h"
#include "platform/log_lines.h"
#include "platform/memory_stream.h"
#include "platform/temp_file.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {
// A fresh directory under /tmp, removed with everything in it, that also
// names itself and its files as the programs' internal paths.
struct DosTempDir : TempDir {
  std::string posix = path();
  DosTempDir() : TempDir("qorPlat") { EXPECT_FALSE(posix.empty()) << "no scratch directory"; }
  // The directory as an internal path, with a drive prefix and a final "\".
  std::string dos() const {
    std::string d = "C:" + posix + "/";
    for (char& c : d) {
      if (c == '/') c = '\\';
    }
    return d;
  }
  void write(const std::string& rel, const std::string& content) const {
    std::ofstream(posix + "/" + rel, std::ios::binary) << content;
  }
  void mkdir(const std::string& rel) const { fs::create_directories(posix + "/" + rel); }
};

}  // namespace

TEST(DosPathTest, ResolvesEachComponentIgnoringCaseWithExactMatchFirst) {
  DosTempDir t;
  t.mkdir("Sub/deeper");
  t.write("Sub/Plan.dwg", "x");
  t.write("Sub/a.txt", "lower");
  t.write("Sub/A.TXT", "upper");
  const std::string upperDir = toUpperAscii(t.dos());  // the temp dir itself in the wrong case
  struct Case {
    std::string dos;
    std::string posix;
  } cases[] = {
      {upperDir + "SUB\\PLAN.DWG", t.posix + "/Sub/Plan.dwg"},
      {upperDir + "sub\\DEEPER\\", t.posix + "/Sub/deeper/"},
      {upperDir + "SUB\\A.TXT", t.posix + "/Sub/A.TXT"},   // exact match wins
      {upperDir + "SUB\\a.txt", t.posix + "/Sub/a.txt"},   // exact match wins
      {upperDir + "SUB\\A.txt", t.posix + "/Sub/A.TXT"},   // no exact match: first in byte order
      {upperDir + "SUB\\NEW.DWG", t.posix + "/Sub/NEW.DWG"},  // new names as given
      {upperDir + "NEWDIR\\SUB\\X", t.posix + "/NEWDIR/SUB/X"},
      {upperDir + "SUB\\..\\SUB\\PLAN.DWG", t.posix + "/Sub/../Sub/Plan.dwg"},
      {"C:", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(toPosixPath(c.dos), c.posix) << c.dos;
}

TEST(DosPathTest, RelativePathsResolveAgainstTheCurrentDirectory) {
  DosTempDir t;
  t.mkdir("Work");
  t.write("Work/Plan.dwg", "x");
  std::string saved = fs::current_path();
  ASSERT_EQ(chdir(t.posix.c_str()), 0);
  EXPECT_EQ(toPosixPath("WORK\\PLAN.DWG"), "Work/Plan.dwg");
  EXPECT_EQ(toPosixPath("D:WORK/PLAN.DWG"), "Work/Plan.dwg");
  EXPECT_TRUE(fileExists("C:"));  // the current directory
  ASSERT_EQ(chdir(saved.c_str()), 0);
}

// The names a directory's lookups keep for the run follow every change:
// those made through this layer, those made by others (seen through the
// directory's modification time, set apart here so that clock granularity
// cannot hide them), a directory replaced by another, and a change of the
// current directory.
TEST(DosPathTest, KeptDirectoryNamesFollowEveryChange) {
  DosTempDir t;
  t.mkdir("Sub");
  t.write("Sub/plan.dwg", "x");
  const std::string sub = t.dos() + "SUB\\";
  const std::string posixSub = t.posix + "/Sub/";
  auto bumpModified = [&](const std::string& dir, int seconds) {
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    timespec times[2] = {{st.st_mtim.tv_sec + seconds, 0}, {st.st_mtim.tv_sec + seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.c_str(), times, 0), 0);
  };
  EXPECT_EQ(toPosixPath(sub + "PLAN.DWG"), posixSub + "plan.dwg");

  // Changes made here.
  std::FILE* f = openFile(sub + "new.txt", "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EQ(toPosixPath(sub + "NEW.TXT"), posixSub + "new.txt");
  ASSERT_TRUE(renameFile(sub + "NEW.TXT", sub + "moved.txt"));
  EXPECT_EQ(toPosixPath(sub + "NEW.TXT"), posixSub + "NEW.TXT");
  EXPECT_EQ(toPosixPath(sub + "MOVED.TXT"), posixSub + "moved.txt");
  ASSERT_TRUE(deleteFile(sub + "MOVED.TXT"));
  EXPECT_EQ(toPosixPath(sub + "MOVED.TXT"), posixSub + "MOVED.TXT");
  ASSERT_TRUE(makeDirectory(sub + "made"));
  EXPECT_EQ(toPosixPath(sub + "MADE\\X"), posixSub + "made/X");
  std::string used;
  f = createTempFile(sub + "$orlib.sb$", used);
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  const std::string usedPosix = toPosixPath(used);
  EXPECT_EQ(toPosixPath(toUpperAscii(used)), usedPosix);
  ASSERT_TRUE(discardTempFile(used));
  EXPECT_EQ(toPosixPath(toUpperAscii(used)), posixSub + toUpperAscii(used).substr(sub.size()));

  // Changes made by others.
  t.write("Sub/Other.txt", "o");
  bumpModified(posixSub, 10);
  EXPECT_EQ(toPosixPath(sub + "OTHER.TXT"), posixSub + "Other.txt");
  fs::remove(posixSub + "plan.dwg");
  t.write("Sub/Plan.DWG", "y");
  bumpModified(posixSub, 20);
  EXPECT_EQ(toPosixPath(sub + "PLAN.DWG"), posixSub + "Plan.DWG");

  // The directory replaced by another of the same name.
  fs::remove_all(posixSub);
  t.mkdir("Sub");
  t.write("Sub/pLAN.dwg", "z");
  EXPECT_EQ(toPosixPath(sub + "PLAN.DWG"), posixSub + "pLAN.dwg");

  // The current directory changed between lookups of the same relative name.
  t.mkdir("One");
  t.mkdir("Two");
  t.write("One/name.txt", "1");
  t.write("Two/Name.txt", "2");
  std::string saved = fs::current_path();
  ASSERT_EQ(chdir((t.posix + "/One").c_str()), 0);
  EXPECT_EQ(toPosixPath("NAME.TXT"), "name.txt");
  ASSERT_EQ(chdir((t.posix + "/Two").c_str()), 0);
  EXPECT_EQ(toPosixPath("NAME.TXT"), "Name.txt");
  ASSERT_EQ(chdir(saved.c_str()), 0);
}

// Trusted names: the program's own changes are followed without looking at
// the folder again; once trust ends, changes made by others are seen.
TEST(DosPathTest, TrustedNamesFollowOwnChangesUntilTrustEnds) {
  DosTempDir t;
  t.mkdir("Sub");
  t.write("Sub/plan.dwg", "x");
  const std::string sub = t.dos() + "SUB\\";
  const std::string posixSub = t.posix + "/Sub/";
  {
    DirectoryNamesTrusted trusted;
    EXPECT_EQ(toPosixPath(sub + "PLAN.DWG"), posixSub + "plan.dwg");
    EXPECT_FALSE(knownAbsent(sub + "PLAN.DWG"));
    EXPECT_TRUE(knownAbsent(sub + "NEW.TXT"));
    EXPECT_FALSE(fileStatus(sub + "NEW.TXT"));
    std::FILE* f = openFile(sub + "new.txt", "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(toPosixPath(sub + "NEW.TXT"), posixSub + "new.txt");
    ASSERT_TRUE(fileStatus(sub + "NEW.TXT"));
    ASSERT_TRUE(renameFile(sub + "NEW.TXT", sub + "moved.txt"));
    EXPECT_EQ(toPosixPath(sub + "MOVED.TXT"), posixSub + "moved.txt");
    EXPECT_TRUE(knownAbsent(sub + "NEW.TXT"));
    ASSERT_TRUE(makeDirectory(sub + "made"));
    EXPECT_EQ(toPosixPath(sub + "MADE\\X"), posixSub + "made/X");
    t.write("Sub/Other.txt", "o");  // by another writer
  }
  EXPECT_FALSE(knownAbsent(sub + "OTHER.TXT"));
  EXPECT_EQ(toPosixPath(sub + "OTHER.TXT"), posixSub + "Other.txt");
  EXPECT_EQ(toPosixPath(sub + "MOVED.TXT"), posixSub + "moved.txt");
}

// While trusted, what the run found missing, made or checked answers later
// questions without the system, and its own changes undo the answers.
TEST(DosPathTest, TrustedRunRemembersMissingMadeAndCheckedFolders) {
  DosTempDir t;
  const std::string d = t.dos();
  t.mkdir("Old");
  {
    DirectoryNamesTrusted trusted;
    EXPECT_FALSE(isSymbolicLink(d + "NEW"));
    EXPECT_TRUE(knownAbsent(d + "NEW\\DEEP\\PLAN.DWG"));
    EXPECT_FALSE(isDirectory(d + "NEW\\DEEP"));
    EXPECT_EQ(toPosixPath(d + "NEW\\DEEP\\PLAN.DWG"), t.posix + "/NEW/DEEP/PLAN.DWG");
    // Made in another letter case: found under that name from then on, and
    // known to hold nothing.
    ASSERT_TRUE(makeDirectory(d + "new"));
    EXPECT_FALSE(knownAbsent(d + "NEW"));
    EXPECT_TRUE(isDirectory(d + "NEW"));
    EXPECT_EQ(toPosixPath(d + "NEW\\PLAN.DWG"), t.posix + "/new/PLAN.DWG");
    EXPECT_TRUE(knownAbsent(d + "NEW\\PLAN.DWG"));
    // A folder checked, then renamed by the run, is no longer known as one.
    EXPECT_FALSE(isSymbolicLink(d + "OLD"));
    EXPECT_TRUE(knownDirectory(t.posix + "/Old"));
    ASSERT_TRUE(renameFile(d + "OLD", d + "AWAY"));
    EXPECT_FALSE(knownDirectory(t.posix + "/Old"));
    EXPECT_TRUE(isDirectory(d + "AWAY"));
  }
  EXPECT_FALSE(knownDirectory(t.posix + "/new")) << "forgotten once trust ends";
  EXPECT_FALSE(knownAbsent(d + "NEW\\DEEP"));
}

TEST(DirSearchTest, WildcardsFollowDosRules) {
  struct Case {
    const char* name;
    const char* pattern;
    bool match;
  } cases[] = {
      {"PLAN.DWG", "*.*", true},      {"README", "*.*", true},        {"A.B.C", "*.*", true},
      {"PLAN.DWG", "*.DWG", true},    {"PLAN.DWGX", "*.DWG", false},  {"PLAN.DW", "*.DWG", false},
      {"plan.dwg", "PLAN.DWG", true}, {"PLAN.DWG", "p?an.d*", true},  {"PLAN", "*", true},
      {"PLAN.DWG", "*", false},       {"PLAN", "*.", true},           {"PLAN.", "PLAN", true},
      {"PLAN.DWG", "PLAN????.DWG", true},  // "?" also matches the end of a name
      {"PLAN.DWG", "PLA?", false},    {"PLANS.DWG", "PLAN.DWG", false},
      {"PLAN.DWG", "P*X.DWG", true},   // text after "*" is ignored, as DOS does
      {"PLAN.DWG", "*.D?", false},    {"A.DWG", "?.DWG", true},       {"AB.DWG", "?.DWG", false},
  };
  for (const auto& c : cases) EXPECT_EQ(matchDosPattern(c.name, c.pattern), c.match) << c.name << " vs " << c.pattern;
}

TEST(DirSearchTest, ListsFilesOrDirectoriesInUpperCaseWithoutHiddenNames) {
  DosTempDir t;
  t.write("Plan.dwg", "12345");
  t.write("notes.txt", "ab");
  t.write("noext", "");
  t.write(".hidden.dwg", "h");
  t.mkdir("Drawings.old");
  t.mkdir(".git");

  auto names = [](const std::vector<DirEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
  };
  auto files = searchDirectory(t.dos() + "*.*", SearchKind::files);
  EXPECT_EQ(names(files), (std::vector<std::string>{"NOEXT", "NOTES.TXT", "PLAN.DWG"}));
  EXPECT_EQ(files[2].size, 5u);
  EXPECT_FALSE(files[2].isDirectory);

  EXPECT_EQ(names(searchDirectory(t.dos() + "*.DWG", SearchKind::files)), (std::vector<std::string>{"PLAN.DWG"}));
  EXPECT_EQ(names(searchDirectory(toUpperAscii(t.dos()) + "p*", SearchKind::files)), std::vector<std::string>{});
  auto dirs = searchDirectory(t.dos() + "*.*", SearchKind::directories);
  EXPECT_EQ(names(dirs), (std::vector<std::string>{"DRAWINGS.OLD"}));
  EXPECT_TRUE(dirs[0].isDirectory);
  EXPECT_TRUE(searchDirectory(t.dos() + "MISSING\\*.*", SearchKind::files).empty());
}

TEST(DirSearchTest, NamesDifferingOnlyInCaseAreListedOnceAsTheFileTheNameOpens) {
  DosTempDir t;
  t.write("plan.dwg", "lower");
  t.write("PLAN.DWG", "upper!");
  t.write("Data.Txt", "mixed");
  t.write("data.txt", "lowercase");
  auto found = searchDirectory(t.dos() + "*.*", SearchKind::files);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].name, "DATA.TXT");
  EXPECT_EQ(found[0].size, 5u);  // "Data.Txt" < "data.txt" in byte order
  EXPECT_EQ(found[1].name, "PLAN.DWG");
  EXPECT_EQ(found[1].size, 6u);  // the exact upper-case name
  // Opening the reported name reaches the same file.
  EXPECT_EQ(readAll(toPosixPath(t.dos() + found[0].name)), "mixed");
  EXPECT_EQ(readAll(toPosixPath(t.dos() + found[1].name)), "upper!");
}

TEST(FileOpsTest, DosDateAndTimeWordsRoundTripInLocalTime) {
  DosTempDir t;
  t.write("Plan.dwg", "x");
  const std::string name = t.dos() + "PLAN.DWG";
  const DosDateTime stamp{static_cast<uint16_t>((13 << 9) | (6 << 5) | 15),       // 1993-06-15
                          static_cast<uint16_t>((14 << 11) | (30 << 5) | 11)};  // 14:30:22
  ASSERT_TRUE(setFileDateTime(name, stamp));
  EXPECT_EQ(getFileDateTime(name), stamp);
  auto searched = searchDirectory(t.dos() + "PLAN.DWG", SearchKind::files);
  ASSERT_EQ(searched.size(), 1u);
  EXPECT_EQ(searched[0].dosDate, stamp.date);
  EXPECT_EQ(searched[0].dosTime, stamp.time);
  FileHandle f = openFileHandle(name, "rb");
  ASSERT_TRUE(f);
  EXPECT_EQ(getFileDateTime(f.get()), stamp);

  std::tm tm{};
  tm.tm_year = 93;
  tm.tm_mon = 5;
  tm.tm_mday = 15;
  tm.tm_hour = 14;
  tm.tm_min = 30;
  tm.tm_sec = 23;  // odd seconds round down to the two-second step
  tm.tm_isdst = -1;
  EXPECT_EQ(toDosDateTime(std::mktime(&tm)), stamp);
  EXPECT_EQ(toDosDateTime(0), (DosDateTime{(0 << 9) | (1 << 5) | 1, 0}));  // before 1980
  EXPECT_FALSE(setFileDateTime(t.dos() + "MISSING", stamp));
  EXPECT_FALSE(getFileDateTime(t.dos() + "MISSING"));
}

TEST(FileOpsTest, ExistsDeleteRenameMkdirAndFullPathWorkOnDosNames) {
  DosTempDir t;
  t.write("Old.txt", "content");
  const std::string d = toUpperAscii(t.dos());
  EXPECT_TRUE(fileExists(d + "OLD.TXT"));
  EXPECT_FALSE(isDirectory(d + "OLD.TXT"));
  EXPECT_FALSE(fileExists(d + "NEW.TXT"));
  EXPECT_EQ(fileSize(d + "OLD.TXT"), 7u);

  std::string expected = fs::canonical(t.posix).string() + "/Old.txt";
  for (char& c : expected) {
    if (c == '/') c = '\\';
  }
  EXPECT_EQ(fullPath(d + "OLD.TXT"), expected);
  EXPECT_FALSE(fullPath(d + "NONE.TXT"));

  ASSERT_TRUE(makeDirectory(d + "OUT"));
  EXPECT_TRUE(isDirectory(d + "OUT"));
  EXPECT_TRUE(fs::is_directory(t.posix + "/OUT"));
  EXPECT_FALSE(makeDirectory(d + "OUT"));
  ASSERT_TRUE(renameFile(d + "OLD.TXT", d + "OUT\\NEW.TXT"));
  EXPECT_EQ(readAll(t.posix + "/OUT/NEW.TXT"), "content");
  EXPECT_FALSE(renameFile(d + "OLD.TXT", d + "X.TXT"));
  EXPECT_TRUE(deleteFile(d + "out\\new.txt"));
  EXPECT_FALSE(deleteFile(d + "OUT\\NEW.TXT"));

  FileHandle w = openFileHandle(d + "OUT\\MADE.BIN", "wb");
  ASSERT_TRUE(w);
  std::fputs("abc", w.get());
  w.reset();
  EXPECT_EQ(readAll(t.posix + "/OUT/MADE.BIN"), "abc");
}

TEST(FileOpsTest, EnvironmentLookup) {
  setenv("QOR_TEST_VAR", "D:\\TMP", 1);
  EXPECT_EQ(getEnvironment("QOR_TEST_VAR"), "D:\\TMP");
  unsetenv("QOR_TEST_VAR");
  EXPECT_FALSE(getEnvironment("QOR_TEST_VAR"));
}

TEST(TempFileTest, CreatesPrivateUniqueFilesKeepingPrefixAndExtension) {
  DosTempDir t;
  std::string first, second;
  std::FILE* a = createTempFile(t.dos() + "$orlib.sb$", first);
  std::FILE* b = createTempFile(t.dos() + "$orlib.sb$", second);
  ASSERT_TRUE(a && b);
  EXPECT_NE(first, second);
  const std::string prefix = t.dos() + "$orlib_";
  EXPECT_EQ(first.compare(0, prefix.size(), prefix), 0) << first;
  EXPECT_EQ(first.substr(first.size() - 4), ".sb$");
  struct stat st {};
  ASSERT_EQ(stat(toPosixPath(first).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::fputs("data", a);
  std::rewind(a);
  char buf[8] = {};
  EXPECT_EQ(std::fread(buf, 1, sizeof buf, a), 4u);
  std::fclose(a);
  std::fclose(b);
  EXPECT_TRUE(discardTempFile(first));
  EXPECT_FALSE(fs::exists(toPosixPath(first)));

  // A file whose name has no extension keeps none.
  std::string plain;
  std::FILE* c = createTempFile(t.dos() + "SCRATCH", plain);
  ASSERT_TRUE(c);
  std::fclose(c);
  EXPECT_EQ(plain.find('.'), std::string::npos);
  discardTempFile(plain);

  // A temp file still registered is removed when the run ends by a fatal exit.
  std::string kept;
  runProgram([&] {
    std::fclose(createTempFile(t.dos() + "$orlib.sp$", kept));
    fatalExit(-1);
    return 0;
  });
  EXPECT_FALSE(kept.empty());
  EXPECT_FALSE(fs::exists(toPosixPath(kept)));
  EXPECT_FALSE(fs::exists(toPosixPath(second)));  // removed at the same exit
}

// The owner of a temporary file removes it when it goes, unless the file was
// kept (renamed to its final name) or handed over to the run's registry,
// which removes it when the run ends.
TEST(TempFileTest, OwnerRemovesKeepsOrHandsOver) {
  DosTempDir t;
  std::string dropped, kept, handed;
  {
    TempFile f = TempFile::create(t.dos() + "$orlib.st$");
    ASSERT_TRUE(f);
    dropped = f.name();
    std::fputs("x", f.get());
    ASSERT_TRUE(fs::exists(toPosixPath(dropped)));
  }
  EXPECT_FALSE(fs::exists(toPosixPath(dropped)));
  runProgram([&] {
    TempFile k = TempFile::create(t.dos() + "$orlib.st$");
    kept = k.name();
    EXPECT_TRUE(k.close());
    k.keep();
    TempFile h = TempFile::create(t.dos() + "$orlib.st$");
    handed = h.handOver();
    EXPECT_TRUE(fs::exists(toPosixPath(handed))) << "handed over, not removed";
    fatalExit(-1);
    return 0;
  });
  EXPECT_TRUE(fs::exists(toPosixPath(kept)));
  EXPECT_FALSE(fs::exists(toPosixPath(handed))) << "the run's end removes it";
  EXPECT_FALSE(TempFile::create(t.dos() + "NODIR\\$orlib.st$"));
}

// A scratch file is used only through its stream: it has no name in its
// directory from the start, so no way the run ends (a kill included) leaves
// it behind.
TEST(TempFileTest, ScratchFilesLeaveNoEntryBehind) {
  DosTempDir t;
  std::FILE* f = createScratchFile(t.dos() + "$orlib.sb$");
  ASSERT_TRUE(f);
  EXPECT_TRUE(fs::is_empty(t.posix));
  std::fputs("scratch data", f);
  std::rewind(f);
  char buf[16] = {};
  EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 12u);
  EXPECT_STREQ(buf, "scratch data");
  std::fclose(f);
  EXPECT_EQ(createScratchFile(t.dos() + "NODIR\\$orlib.sb$"), nullptr);
}

// A memory stream reads, writes, seeks and truncates as a file would, below
// its limit and after its bytes moved into the spill file.
TEST(MemoryStreamTest, BehavesAsAFileBeforeAndAfterSpilling) {
  DosTempDir t;
  for (size_t limit : {size_t(1) << 20, size_t(100)}) {
    SCOPED_TRACE(limit);
    int spills = 0;
    std::FILE* f = createMemoryStream(
        [&] {
          ++spills;
          return createScratchFile(t.dos() + "$spill.tmp");
        },
        limit);
    ASSERT_TRUE(f);
    EXPECT_EQ(fileno(f), -1);
    std::string expected;
    for (int i = 0; i < 40; ++i) expected += "line " + std::to_string(i) + "\n";
    ASSERT_EQ(std::fwrite(expected.data(), 1, expected.size(), f), expected.size());
    // Overwrite within, then read everything back from the start.
    ASSERT_EQ(std::fseek(f, 5, SEEK_SET), 0);
    std::fputs("XY", f);
    expected.replace(5, 2, "XY");
    ASSERT_EQ(std::fseek(f, 0, SEEK_END), 0);
    EXPECT_EQ(std::ftell(f), long(expected.size()));
    std::rewind(f);
    std::string back(expected.size() + 8, '\0');
    back.resize(std::fread(back.data(), 1, back.size(), f));
    EXPECT_EQ(back, expected);
    // Cut back and written on: the old tail is gone, not read again.
    ASSERT_TRUE(truncateOpenFile(f, 10));
    EXPECT_EQ(std::ftell(f), 10);
    std::fputs("end", f);
    std::rewind(f);
    char buf[32] = {};
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 13u);
    EXPECT_EQ(std::string(buf), expected.substr(0, 10) + "end");
    EXPECT_EQ(spills, limit < expected.size() ? 1 : 0);
    EXPECT_EQ(std::fclose(f), 0);
    EXPECT_TRUE(fs::is_empty(t.posix)) << "the spill file has no name";
  }
  // A stream that cannot spill fails the write that would pass its limit.
  std::FILE* f = createMemoryStream([] { return nullptr; }, 8);
  ASSERT_TRUE(f);
  std::fputs("more than eight bytes", f);
  EXPECT_NE(std::fflush(f), 0);
  std::fclose(f);
  // Other streams are no memory streams.
  std::FILE* plain = createScratchFile(t.dos() + "$plain.tmp");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(truncateMemoryStream(plain, 0).has_value());
  std::fclose(plain);
}

// An output file has no entry in its folder until it is complete: it is
// written through its stream (which the writer may close) or opened by its
// name meanwhile, and takes its final name in one step, also over a file of
// that name. A run ended before leaves nothing.
TEST(TempFileTest, OutputFilesAppearOnlyUnderTheirFinalName) {
  DosTempDir t;
  auto entries = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(t.posix)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  std::FILE* f = nullptr;
  const std::string name = createOutputFile(t.dos() + "$ORLIB.DWG", &f);
  ASSERT_TRUE(f) << name;
  EXPECT_TRUE(entries().empty());
  std::fputs("first", f);
  std::fclose(f);
  {
    FileHandle again = openFileHandle(name, "ab");  // a writer that opens the file by name
    ASSERT_TRUE(again);
    std::fputs(" drawing", again.get());
  }
  EXPECT_TRUE(entries().empty());
  ASSERT_TRUE(publishOutputFile(name, t.dos() + "OUT.DWG"));
  EXPECT_EQ(entries(), std::vector<std::string>{"OUT.DWG"});
  EXPECT_EQ(readAll(t.posix + "/OUT.DWG"), "first drawing");

  const std::string second = createOutputFile(t.dos() + "$ORLIB.DWG", &f);
  ASSERT_TRUE(f);
  std::fputs("second", f);
  std::fclose(f);
  ASSERT_TRUE(publishOutputFile(second, t.dos() + "OUT.DWG"));
  EXPECT_EQ(entries(), std::vector<std::string>{"OUT.DWG"});
  EXPECT_EQ(readAll(t.posix + "/OUT.DWG"), "second");

  const std::string lost = createOutputFile(t.dos() + "$ORLIB.DWG", &f);
  ASSERT_TRUE(f);
  std::fclose(f);
  EXPECT_FALSE(publishOutputFile(lost, t.dos() + "NODIR\\OUT.DWG"));
  runProgram([&] {
    std::FILE* g = nullptr;
    createOutputFile(t.dos() + "$ORLIB.DWG", &g);
    std::fputs("never finished", g);
    fatalExit(-1);
    return 0;
  });
  EXPECT_EQ(entries(), std::vector<std::string>{"OUT.DWG"});
}

TEST(TempFileTest, RefusesPlantedSymlinksAndNeverWritesThroughThem) {
  DosTempDir t;
  t.write("victim", "precious");
  std::string probe;
  std::fclose(createTempFile(t.dos() + "$ORLIB.ST$", probe));
  discardTempFile(probe);
  // Plant links under the next names the counter will produce.
  std::string probePosix = toPosixPath(probe);
  size_t serialAt = probePosix.rfind('_') + 1;
  unsigned serial = static_cast<unsigned>(std::stoul(probePosix.substr(serialAt), nullptr, 16));
  std::vector<std::string> planted;
  for (unsigned s = serial + 1; s <= serial + 4; ++s) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", s);
    std::string link = probePosix.substr(0, serialAt) + hex + ".ST$";
    fs::create_symlink(t.posix + "/victim", link);
    planted.push_back(link);
  }
  std::string used;
  std::FILE* f = createTempFile(t.dos() + "$ORLIB.ST$", used);
  ASSERT_TRUE(f);
  std::fputs("overwritten", f);
  std::fclose(f);
  EXPECT_EQ(readAll(t.posix + "/victim"), "precious");
  for (const auto& link : planted) {
    EXPECT_NE(toPosixPath(used), link);
    EXPECT_TRUE(fs::is_symlink(link));
  }
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(toPosixPath(used))));
  discardTempFile(used);
}

// Reads by offset through the block cache: spans across block boundaries,
// the end of the file, more blocks than are kept, and a file written through
// its own stream (seen after a refresh, the stream's position untouched).
TEST(CachedReaderTest, ReadsWhatTheFileHoldsAtEveryOffset) {
  constexpr size_t kBlock = CachedReader::kBlockSize;
  const size_t size = kBlock * (CachedReader::kMaxBlocks + 3) + 123;
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 7 + i / 251);
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, size, f), size);  // still buffered in part

  CachedReader r;
  r.attach(f);
  ASSERT_EQ(r.length(), size);
  struct Case {
    uint64_t offset;
    size_t n;
    bool ok;
  } cases[] = {
      {0, 1, true},           {kBlock - 2, 5, true},     {3 * kBlock - 1, 2 * kBlock + 2, true},
      {size - 4, 4, true},    {size - 4, 5, false},      {size, 1, false},
      {size + kBlock, 1, false}, {5, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    std::vector<uint8_t> out(c.n, 0xEE);
    ASSERT_EQ(r.read(c.offset, out), c.ok);
    if (c.ok) {
      EXPECT_TRUE(std::equal(out.begin(), out.end(), bytes.begin() + long(c.offset)));
    }
  }
  // Every block, twice over, in an order that evicts: still the file's bytes.
  for (int pass = 0; pass < 2; ++pass)
    for (size_t at = pass; at < size; at += kBlock / 3) {
      uint8_t b = 0;
      ASSERT_TRUE(r.read(at, std::span<uint8_t>(&b, 1)));
      ASSERT_EQ(b, bytes[at]) << at;
    }

  ASSERT_EQ(std::fseek(f, 10, SEEK_SET), 0);
  ASSERT_EQ(std::fputc('X', f), 'X');
  ASSERT_EQ(std::fseek(f, 0, SEEK_END), 0);
  ASSERT_EQ(std::fputc('Y', f), 'Y');
  r.refresh();
  EXPECT_EQ(r.length(), size + 1);
  uint8_t got[2] = {};
  ASSERT_TRUE(r.read(10, std::span<uint8_t>(got, 1)));
  ASSERT_TRUE(r.read(size, std::span<uint8_t>(got + 1, 1)));
  EXPECT_EQ(got[0], 'X');
  EXPECT_EQ(got[1], 'Y');
  EXPECT_EQ(std::ftell(f), long(size + 1));
  std::fclose(f);
}

TEST(FpSignalTest, SignalledExceptionWarnsAndContinues) {
  ASSERT_TRUE(installFpHandler());
  ConsoleCapture cap;
  ASSERT_EQ(std::raise(SIGFPE), 0);
  EXPECT_EQ(cap.out, "\nWarning: Floating point exception 0d.");
  EXPECT_EQ(fpWarningText(0x83), "\nWarning: Floating point exception 83d.");
}

namespace {
__attribute__((no_sanitize("undefined"))) int divide(int a, int b) {
  volatile int x = a;
  volatile int y = b;
  return x / y;
}
}  // namespace

TEST(FpSignalTest, IntegerDivideFaultEndsTheRunInsteadOfTrappingForever) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        installFpHandler();
        std::fprintf(stdout, "%d", divide(1, 0));
      },
      testing::ExitedWithCode(255), "");
}

// Console text in a log: what the programs print on a terminal, as lines.
TEST(LogLinesTest, ProgressTextBecomesLines) {
  struct Case {
    const char* what;
    std::vector<std::string> writes;
    std::string logged;
  } cases[] = {
      {"a line overwritten by the next keeps its own line", {"\rCreating OUT\\A.TXT...", "\rOUT\\A.TXT   \n"},
       "\rCreating OUT\\A.TXT...\n\rOUT\\A.TXT   \n"},
      {"clearing blanks are dropped", {"\r", std::string(70, ' '), "\rPLAN: Applying stream compression:    ", "\n"},
       "\rPLAN: Applying stream compression:    \n"},
      {"a percentage counts up in place", {"A.BIN (200k):   0%", "\b\b\b\b 50%", "\b\b\b\b100%", "\r  listing\n"},
       "A.BIN (200k): 100%\n\r  listing\n"},
      {"counts of one kind: the last one stays",
       {"\rPLAN: 0 Entities", "\rPLAN: 100 Entities", "\rPLAN: 1000 Entities", "\rPLAN: Block B1   ",
        "\rPLAN: Block B2   ", "\r  listing\n"},
       "\rPLAN: 1000 Entities\n\rPLAN: Block B1\n\rPLAN: Block B2\n\r  listing\n"},
      {"a notice after progress", {"\rCreating X.DXF...", "\rNotice: cannot create X.DXF\n"},
       "\rCreating X.DXF...\n\rNotice: cannot create X.DXF\n"},
      {"plain lines pass unchanged", {"\nNo files found for A.QOR.\n", "\n", "\r   10  A.TXT   \n"},
       "\nNo files found for A.QOR.\n\n\r   10  A.TXT   \n"},
      {"a carriage return alone before a break", {"\rPLAN: 5 Entities\r\n"}, "\rPLAN: 5 Entities\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LogLines log;
    std::string out;
    for (const std::string& w : c.writes) out += log.feed(w);
    out += log.flush();
    EXPECT_EQ(out, c.logged);
    // The log does not depend on how the text is split into writes.
    std::string all;
    for (const std::string& w : c.writes) all += w;
    LogLines once, bytes;
    EXPECT_EQ(once.feed(all) + once.flush(), c.logged);
    std::string piecewise;
    for (char ch : all) piecewise += bytes.feed(std::string_view(&ch, 1));
    EXPECT_EQ(piecewise + bytes.flush(), c.logged);
  }
}

// Before a key prompt the unfinished line is written as it stands; the line
// goes on after the answer and ends with a break at the next carriage return.
TEST(LogLinesTest, FlushWritesTheOpenLineOnce) {
  LogLines log;
  std::string out = log.feed("\rA.TXT   \nFile B exists, overwrite?");
  EXPECT_EQ(out, "\rA.TXT   \n");
  out += log.flush();
  EXPECT_EQ(out, "\rA.TXT   \nFile B exists, overwrite?");
  out += log.feed("\r" + std::string(64, ' ') + "\r\rCreating B...\rB   \n");
  out += log.flush();
  EXPECT_EQ(out, "\rA.TXT   \nFile B exists, overwrite?\n\rCreating B...\n\rB   \n");
}
