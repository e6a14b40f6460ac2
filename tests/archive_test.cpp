// End to end through the real programs: storing files and directory trees,
// listing, extracting elsewhere and comparing byte for byte and by date;
// hand-made libraries with hostile names and of the older kinds.
#include <gtest/gtest.h>

#include "tests/archive_harness.h"
#include "tools/extract_members.h"

namespace {
using namespace archive_harness;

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
  EXPECT_EQ(r2.out, memberLine(700, spaceB, "12-31-01", "23:59", "stream", "B.BIN") + kTotalsDashes +
                        printed("\n%8ld %8ld %3ld%%                               %lu", 700L, spaceB,
                                ratioOf(700, spaceB), 1UL));

  // The listing reads the space figures written back into the records.
  RunResult v = run(s, "qorunpak", {"ARCH", "-v"});
  ASSERT_EQ(v.status, 0) << describe(v);
  EXPECT_EQ(v.err, "");
  EXPECT_EQ(v.out, "\nARCH.QOR:" + kLongHeader + memberLine(5000, spaceA, "03-15-94", "14:07", "stream", "A.TXT") +
                       memberLine(700, spaceB, "12-31-01", "23:59", "stream", "B.BIN") + kTotalsDashes +
                       printed("\n%8ld %8ld %3ld%%                               %lu\n", 5700L, spaceA + spaceB,
                               ratioOf(5700, spaceA + spaceB), 2UL));
  RunResult pv = run(s, "qorpak", {"ARCH", "-v"});
  EXPECT_EQ(pv.status, 0);
  EXPECT_EQ(pv.out, v.out);

  // The short extraction listing.
  fs::create_directories(s / "OUT");
  RunResult x = run(s, "qorunpak", {"ARCH", "OUT\\"});
  ASSERT_EQ(x.status, 0) << describe(x);
  EXPECT_EQ(x.out, "\nARCH.QOR:" + kShortHeader + "\rCreating OUT\\A.TXT...\n" + printed("\r%-60s\n", "OUT\\A.TXT") +
                       "\rCreating OUT\\B.BIN...\n" + printed("\r%-60s\n", "OUT\\B.BIN") +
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
  // The percentage counts up in place; a log keeps its last value.
  EXPECT_NE(add.out.find("TREE\\BIG.BIN (351k): 100%\n"), std::string::npos) << "progress of a long file";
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

// Two files that would take one member name in one run (extensions cut to
// three characters, or one name from two folders without -p): the second is
// refused with a warning, the first stays whole, and the run ends with 1.
// Naming one file twice stores it under its name as before.
TEST(ArchiveTest, FilesThatWouldShareAMemberNameAreRefused) {
  Scratch s;
  writeAll(s / "NOTE.EXTENSION", "first");
  writeAll(s / "NOTE.EXTRA", "second");
  fs::create_directories(s / "A");
  fs::create_directories(s / "B");
  writeAll(s / "A/SAME.TXT", "from a");
  writeAll(s / "B/SAME.TXT", "from b");
  writeAll(s / "PLAN.DWGOLD", "not a drawing");
  struct Case {
    std::vector<std::string> args;
    std::string warning;
    std::map<std::string, std::string> extracted;
    int status;
  } cases[] = {
      {{"L1", "NOTE.EXTENSION", "NOTE.EXTRA"},
       "\nWarning: NOTE.EXTRA skipped: NOTE.EXT is already stored from NOTE.EXTENSION.\n",
       {{"NOTE.EXT", "first"}}, 1},
      {{"L2", "A/SAME.TXT", "B/SAME.TXT"}, "\nWarning: B\\SAME.TXT skipped: SAME.TXT is already stored from A\\SAME.TXT.\n",
       {{"SAME.TXT", "from a"}}, 1},
      {{"L3", "-p", "A/SAME.TXT", "B/SAME.TXT"}, "", {{"SAME.TXT", "from b"}}, 0},  // A\SAME.TXT, B\SAME.TXT
      {{"L4", "PLAN.DWGOLD", "NOTE.EXTRA"},
       "\nWarning: PLAN.DWGOLD skipped: its extension cut to three characters would make it a drawing.\n",
       {{"NOTE.EXT", "second"}}, 1},
      {{"L5", "NOTE.EXTRA", "NOTE.EXTRA"}, "", {{"NOTE.EXT", "second"}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    RunResult add = run(s, "qorpak", c.args);
    EXPECT_EQ(add.status, c.status) << describe(add);
    if (!c.warning.empty()) EXPECT_NE(add.out.find(c.warning), std::string::npos) << add.out;
    else EXPECT_EQ(add.out.find("skipped"), std::string::npos) << add.out;
    const std::string out = "OUT_" + c.args[0];
    fs::create_directories(s / out);
    RunResult x = run(s, "qorunpak", {c.args[0], out + "\\", "-o"});
    ASSERT_EQ(x.status, 0) << describe(x);
    EXPECT_SAME_TREE(treeOf(s / out), c.extracted);
  }
}

// Stored figures are listed as stored: a 0-byte file of an archive library
// is 0 long (no estimate), and a size field no addition can write (2 GiB or
// more) is listed as damaged and left out of the totals.
TEST(ArchiveTest, StoredFiguresListedAsTheyAre) {
  Scratch s;
  writeAll(s / "EMPTY.TXT", "");
  writeAll(s / "A.TXT", textBytes(5000, 3));
  setMtime(s / "EMPTY.TXT", localStamp(2026, 12, 25, 10, 30, 0));
  setMtime(s / "A.TXT", localStamp(2026, 12, 25, 10, 30, 0));
  RunResult add = run(s, "qorpak", {"LIB", "EMPTY.TXT", "A.TXT"});
  ASSERT_EQ(add.status, 0) << describe(add);
  const long emptySpace = spaceInListing(add.out, "EMPTY.TXT"), space = spaceInListing(add.out, "A.TXT");
  RunResult v = run(s, "qorunpak", {"LIB", "-v"});
  ASSERT_EQ(v.status, 0) << describe(v);
  EXPECT_NE(v.out.find(memberLine(0, emptySpace, "12-25-26", "10:30", "stream", "EMPTY.TXT")), std::string::npos)
      << v.out;

  // The size field of A.TXT's record (followed by its space field) made 0xFFFFFFFF.
  std::string lib = readAll(s / "LIB.QOR");
  std::string fields;
  put32(fields, 5000);
  put32(fields, static_cast<uint32_t>(space));
  const size_t at = lib.find(fields);
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(lib.find(fields, at + 1), std::string::npos);
  patch32(lib, at, 0xFFFFFFFFu);
  writeAll(s / "LIB.QOR", lib);
  RunResult damaged = run(s, "qorunpak", {"LIB", "-v"});
  EXPECT_NE(damaged.out.find(printed("\r damaged %8ld   --  12-25-26  10:30  stream      %-26s\n", space, "A.TXT")),
            std::string::npos)
      << damaged.out;
  EXPECT_NE(damaged.out.find("--------------------------\n2\n"), std::string::npos) << damaged.out;  // length 0
}

// Member patterns: a pattern without extension selects drawings, a pattern's
// directory is ignored; -es/-et drawings are one "_DWG" stream member and come
// back byte for byte.
TEST(ArchiveTest, PatternsAndUnencodedDrawings) {
  Scratch s;
  QOR_NEED_SAMPLES_AT("r12/entities-2d.dwg");
  const fs::path sample = fs::path(samplesDir()) / "r12" / "entities-2d.dwg";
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
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.out.find("\nNo files created from LIB.QOR.\n"), std::string::npos) << none.out;
  EXPECT_TRUE(treeOf(s / "NONE").empty());

  // Asking for DXF from an unencoded drawing gives the notice and creates nothing.
  fs::create_directories(s / "DXF");
  RunResult dxf = run(s, "qorunpak", {"LIB", "DXF\\", "-f", "PLAN"});
  EXPECT_EQ(dxf.status, 1) << describe(dxf);  // "No files created"
  EXPECT_NE(dxf.out.find("\rNotice: -es used to compress, cannot create DXF\\PLAN.DXF\n"), std::string::npos)
      << dxf.out;
  EXPECT_TRUE(treeOf(s / "DXF").empty());
  expectNoTempFiles(s);
}

// A batch of files named one by one (as xargs builds it) loses none of them,
// adding or extracting.
TEST(ArchiveTest, EveryPatternOfALongCommandLine) {
  Scratch s;
  std::vector<std::string> names;
  std::map<std::string, std::string> all;
  for (int i = 1; i <= 30; ++i) {
    names.push_back("F" + std::to_string(i) + ".TXT");
    all[names.back()] = "file " + std::to_string(i);
    writeAll(s / names.back(), all[names.back()]);
  }
  std::vector<std::string> add{"LIB"};
  add.insert(add.end(), names.begin(), names.end());
  RunResult a = run(s, "qorpak", add);
  ASSERT_EQ(a.status, 0) << describe(a);
  EXPECT_NE(a.out.find("F30.TXT "), std::string::npos) << a.out;

  fs::create_directories(s / "OUT");
  std::vector<std::string> extract{"LIB", "OUT\\"};
  extract.insert(extract.end(), names.begin(), names.end());
  RunResult x = run(s, "qorunpak", extract);
  ASSERT_EQ(x.status, 0) << describe(x);
  EXPECT_SAME_TREE(treeOf(s / "OUT"), all);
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
  EXPECT_EQ(missing.status, 1);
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

  // -a with a member of the same name: the newer copy replaces the older one,
  // listed, counted and extracted once.
  writeAll(s / "TWO.TXT", "second file, changed and longer");
  setMtime(s / "TWO.TXT", localStamp(2010, 1, 1, 10, 0, 0));
  RunResult again = run(s, "qorpak", {"ONE", "-a", "TWO.TXT"});
  ASSERT_EQ(again.status, 0) << describe(again);
  for (const char* program : {"qorunpak", "qorpak"}) {
    RunResult once = run(s, program, {"ONE", "-v"});
    size_t first = once.out.find("TWO.TXT");
    ASSERT_NE(first, std::string::npos) << once.out;
    EXPECT_EQ(once.out.find("TWO.TXT", first + 1), std::string::npos) << once.out;
    EXPECT_NE(once.out.find("\r      31 "), std::string::npos) << "the newer copy's figures\n" << once.out;
    EXPECT_NE(once.out.find("                               1\n"), std::string::npos) << "counted once\n" << once.out;
  }
  fs::create_directories(s / "REP");
  RunResult rep = run(s, "qorunpak", {"ONE", "REP\\"});
  ASSERT_EQ(rep.status, 0) << describe(rep);
  EXPECT_EQ(rep.out.find("Creating"), rep.out.rfind("Creating")) << "one \"Creating\" line\n" << rep.out;
  EXPECT_EQ(readAll(s / "REP/TWO.TXT"), "second file, changed and longer");

  // Existing output files: the question ("n" keeps the file), -o replaces,
  // -n replaces only older files.
  writeAll(s / "ALL/ONE.TXT", "local edit");
  RunResult no = run(s, "qorunpak", {"ONE", "ALL\\"}, "n");
  EXPECT_EQ(no.status, 1);  // nothing created
  EXPECT_NE(no.out.find("File ALL\\TWO.TXT exists, overwrite?"), std::string::npos) << no.out;
  RunResult keepNewer = run(s, "qorunpak", {"TWO", "ALL\\", "-n"});
  EXPECT_EQ(keepNewer.status, 1);  // nothing created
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

// The output folder: made with its parents when missing; never left through
// a directory link that it already holds (-d); never the library being read.
TEST(ArchiveTest, OutputFolderIsMadeAndNeverLeft) {
  Scratch s;
  const uint16_t d = dosDate(1996, 7, 4), t = dosTime(12, 0, 0);
  writeAll(s / "RUN/T.QOR", handMadeLibrary(2, {{"SUB\\Y.TXT", "through the link", d, t},
                                                {"T.QOR", "a member named like its library", d, t},
                                                {"Z.TXT", "zulu", d, t}}));
  const std::string library = readAll(s / "RUN/T.QOR");

  // A folder that does not exist, two levels deep.
  RunResult made = run(s, "qorunpak", {"T", "nd/deeper/", "-d"}, "", s / "RUN");
  ASSERT_EQ(made.status, 0) << describe(made);
  EXPECT_SAME_TREE(treeOf(s / "RUN/ND/DEEPER"), (std::map<std::string, std::string>{
                                                    {"SUB/Y.TXT", "through the link"},
                                                    {"T.QOR", "a member named like its library"},
                                                    {"Z.TXT", "zulu"}}));

  // SUB in the output folder is a link to a folder outside it.
  fs::create_directories(s / "OUTSIDE");
  fs::create_directories(s / "RUN/OUT");
  fs::create_directory_symlink(s / "OUTSIDE", s / "RUN/OUT/SUB");
  RunResult linked = run(s, "qorunpak", {"T", "OUT\\", "-d"}, "", s / "RUN");
  ASSERT_EQ(linked.status, 0) << describe(linked);
  EXPECT_NE(linked.out.find("\nUnsafe member name SUB\\Y.TXT skipped.\n"), std::string::npos) << linked.out;
  EXPECT_TRUE(fs::is_empty(s / "OUTSIDE"));
  EXPECT_EQ(readAll(s / "RUN/OUT/Z.TXT"), "zulu");

  // Extracting beside the library with -o: the member named T.QOR is skipped.
  RunResult beside = run(s, "qorunpak", {"T", "-o"}, "", s / "RUN");
  EXPECT_EQ(beside.status, 0) << describe(beside);
  EXPECT_NE(beside.out.find("\nCannot write over the library being read: T.QOR skipped.\n"), std::string::npos)
      << beside.out;
  EXPECT_SAME_BYTES(readAll(s / "RUN/T.QOR"), library);
  EXPECT_EQ(readAll(s / "RUN/Z.TXT"), "zulu");
  expectNoTempFiles(s);
}

// One run over two libraries into a folder it reads once: a file that was
// there (under another letter case) and a file the run itself made are both
// found again, asked about and kept or replaced; new names stay as stored.
TEST(ArchiveTest, ExtractionFindsFilesThatWereThereAndFilesItMade) {
  Scratch s;
  const uint16_t d = dosDate(1996, 7, 4), t = dosTime(12, 0, 0);
  writeAll(s / "RUN/L1.QOR", handMadeLibrary(2, {{"A.TXT", "first", d, t}, {"B.TXT", "bee", d, t}}));
  writeAll(s / "RUN/L2.QOR", handMadeLibrary(2, {{"A.TXT", "second", d, t}, {"C.TXT", "sea", d, t}}));
  writeAll(s / "RUN/OUT/b.txt", "old bee");
  RunResult r = run(s, "qorunpak", {"L?", "OUT\\"}, "yn", s / "RUN");
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_NE(r.out.find("File OUT\\B.TXT exists, overwrite?"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("File OUT\\A.TXT exists, overwrite?"), std::string::npos) << r.out;
  EXPECT_SAME_TREE(treeOf(s / "RUN/OUT"),
                   (std::map<std::string, std::string>{{"A.TXT", "first"}, {"b.txt", "bee"}, {"C.TXT", "sea"}}));
  expectNoTempFiles(s);
}

// Adding to a file that this program cannot add to (not a library, a newer
// version, a damaged header) stores nothing and says so by its status; the
// file is left as it was.
TEST(ArchiveTest, AddingToWhatIsNoUsableLibraryFails) {
  Scratch s;
  writeAll(s / "N.TXT", "note");
  // A library cut off at its newest member record, B.TXT: once right after
  // its first byte (the heads point past the end of the file), once inside
  // its links. The name tree still leads to N.TXT (the root) without passing
  // the cut.
  writeAll(s / "B.TXT", textBytes(3000, 32));
  ASSERT_EQ(run(s, "qorpak", {"CUT", "N.TXT", "B.TXT"}).status, 0);
  fs::remove(s / "B.TXT");
  std::string cut = readAll(s / "CUT.QOR");
  uint32_t newest = 0;  // the 'I' head
  for (int i = 3; i >= 0; --i) newest = newest << 8 | static_cast<unsigned char>(cut[35 + 5 * 5 + i]);
  ASSERT_GT(newest, 69u);
  const std::string cutInLinks = cut.substr(0, newest + 12);
  // The newest record's arrival link led into the header properties: the
  // listing cannot walk the chain, so an added member could never be seen.
  std::string arrivalDamaged = cut;
  patch32(arrivalDamaged, newest + 2 + 5 + 1 + 12, 80);
  // The arrival head led back to the older member, N.TXT: what lies past it
  // is B.TXT, a complete member (its space written), not a killed addition
  // to cut off.
  std::string headBack = cut;
  uint32_t older = 0;
  for (int i = 3; i >= 0; --i) older = older << 8 | static_cast<unsigned char>(cut[newest + 2 + 5 + 1 + 12 + i]);
  patch32(headBack, 35 + 5 * 5, older);
  cut.resize(newest + 1);
  struct {
    const char* name;
    std::string bytes;
    const char* message;  // "" when there is none
  } cases[] = {
      {"NOLIB", "PK\x03\x04 something else entirely, long enough to be read", "NOLIB.QOR is not a library file."},
      {"NEWER", "QOR50Qorlib(K)'94V.Zoxel00000,000\x1A" + std::string(35, '\0'),
       "\nCannot read version \"QOR50\" library file."},
      {"HRDAMAGE", "QOR40Qorlib(K)'94V.Zoxel00000,000\x1A" + std::string(35, '\0'),
       "\nCorrupted library file."},
      {"LETTERS", "QOR30Qorlib(K)'94V.Zoxel00000,000\x1A" + std::string(35, 'X'),
       "\nCannot read library header: \""},
      {"CUT", cut, "\nCorrupted library file."},
      {"CUTLINKS", cutInLinks, "\nCorrupted library file."},
      {"ARRIVAL", arrivalDamaged, "\nCorrupted library file."},
      {"HEADBACK", headBack, "\nCorrupted library file."},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeAll(s / (std::string(c.name) + ".QOR"), c.bytes);
    RunResult r = run(s, "qorpak", {c.name, "-a", "N.TXT"});
    EXPECT_EQ(r.status, 255) << describe(r);
    if (*c.message) {
      EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    }
    EXPECT_EQ(r.out.find("       1\n"), std::string::npos) << "no totals of a stored file\n" << r.out;
    EXPECT_EQ(readAll(s / (std::string(c.name) + ".QOR")), c.bytes);
  }
  RunResult unreadable = run(s, "qorunpak", {"ARRIVAL", "-v"});
  EXPECT_EQ(unreadable.status, 255) << "the damaged chain cannot be listed\n" << describe(unreadable);
  // What is no library is said so by the listings and the extraction too.
  for (std::vector<std::string> args : {std::vector<std::string>{"qorunpak", "NOLIB"}, {"qorunpak", "NOLIB", "-v"},
                                        {"qorpak", "NOLIB", "-v"}}) {
    RunResult r = run(s, args[0], {args.begin() + 1, args.end()});
    EXPECT_EQ(r.status, 255) << describe(r);
    EXPECT_NE(r.out.find("NOLIB.QOR is not a library file."), std::string::npos) << r.out;
  }
  expectNoTempFiles(s);
}

// The entity types of a drawing as our reader sees it (qordump), sorted (the
// block order of a drawing may change on the way), for checking that an
// encoded drawing came back whole.
std::vector<std::string> entityTypesOf(const Scratch& s, const fs::path& dwg) {
  RunResult d = run(s, "qordump", {dwg.string()});
  std::vector<std::string> types;
  size_t at = 0;
  while ((at = d.out.find("\n(0.\"", at)) != std::string::npos) {
    size_t end = d.out.find('"', at + 5);
    types.push_back(d.out.substr(at + 5, end - at - 5));
    at = end;
  }
  std::sort(types.begin(), types.end());
  return types;
}

// Every kind of member in the libraries the compress tool writes (kind 0 with
// -ey, kind 2 by default): ordinary text and binary files alone and mixed with
// drawings, added to an existing library with -a, drawings stored with -es
// and -et, and an encoded drawing with its prototype member (the default
// options) added to a kind-0 library. Everything comes back: files byte for
// byte, encoded drawings with all their entities.
TEST(ArchiveTest, EveryMemberKindSurvivesInSharedAndArchiveLibraries) {
  QOR_NEED_SAMPLES_AT("r12/entities-2d.dwg");
  const fs::path sample = fs::path(samplesDir()) / "r12" / "entities-2d.dwg";
  const fs::path other = fs::path(samplesDir()) / "r2.6" / "dim.dwg";
  const std::string dwg = readAll(sample), otherDwg = readAll(other);
  const std::string note = "a short note\r\n", text = textBytes(70000, 11), binary = randomBytes(70000, 12);
  struct {
    const char* name;
    std::vector<std::string> kindOptions;  // given when the library is created
    int kind;
  } kinds[] = {{"shared", {"-ey"}, 0}, {"archive", {}, 2}};
  for (auto& k : kinds) {
    SCOPED_TRACE(k.name);
    Scratch s;
    writeAll(s / "IN/NOTE.TXT", note);
    writeAll(s / "IN/TEXT.DXF", text);
    writeAll(s / "IN/DATA.BIN", binary);
    writeAll(s / "IN/NOEXT", binary.substr(0, 999));
    for (const char* d : {"PLAN.DWG", "ES.DWG", "ET.DWG"}) writeAll(s / (std::string("IN/") + d), dwg);
    writeAll(s / "IN/DEF.DWG", otherDwg);  // blocks of its own, not yet in the library

    auto add = [&](std::vector<std::string> options, std::vector<std::string> files, std::string lib = "LIB") {
      std::vector<std::string> args{lib};
      args.insert(args.end(), options.begin(), options.end());
      for (auto& f : files) args.push_back("IN\\" + f);
      RunResult r = run(s, "qorpak", args);
      EXPECT_EQ(r.status, 0) << describe(r);
    };
    add(k.kindOptions, {"NOTE.TXT"});  // alone, creating the library
    std::vector<std::string> more = k.kindOptions;
    more.push_back("-a");
    add(more, {"TEXT.DXF", "PLAN.DWG", "DATA.BIN", "NOEXT."});  // mixed with a drawing, onto the library
    add({"-a", "-es"}, {"ES.DWG"});
    add({"-a", "-et"}, {"ET.DWG"});
    // Anonymous blocks of drawings added within one second share their names
    // in a kind-0 library: this drawing goes into a library of its own.
    add(k.kindOptions, {"NOTE.TXT"}, "LIB2");
    add({"-a"}, {"DEF.DWG"}, "LIB2");
    const std::string lib = readAll(s / "LIB.QOR");
    ASSERT_GT(lib.size(), 69u);
    // The "L" property, newest of the header properties, names the kind.
    EXPECT_NE(lib.find(std::string("\x13\x01L", 3)), std::string::npos);
    EXPECT_EQ(static_cast<int>(lib[lib.find(std::string("\x13\x01L", 3)) + 8]), k.kind);

    fs::create_directories(s / "OUT");
    RunResult x = run(s, "qorunpak", {"LIB*", "OUT\\", "-o"});
    ASSERT_EQ(x.status, 0) << describe(x);
    std::map<std::string, std::string> out = treeOf(s / "OUT");
    for (auto& [name, bytes] : std::map<std::string, std::string>{
             {"NOTE.TXT", note}, {"TEXT.DXF", text}, {"DATA.BIN", binary}, {"NOEXT", binary.substr(0, 999)},
             {"ES.DWG", dwg}, {"ET.DWG", dwg}}) {
      ASSERT_TRUE(out.count(name)) << name << "\n" << x.out;
      EXPECT_SAME_BYTES(out[name], bytes) << name;
    }
    for (auto& [drawing, source] : {std::pair{"PLAN.DWG", sample}, std::pair{"DEF.DWG", other}}) {
      const std::vector<std::string> original = entityTypesOf(s, source);
      ASSERT_FALSE(original.empty());
      ASSERT_TRUE(out.count(drawing)) << drawing << "\n" << x.out;
      EXPECT_EQ(entityTypesOf(s, s / (std::string("OUT/") + drawing)), original) << drawing;
    }
    expectNoTempFiles(s);
  }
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

// Files and drawings in a folder this user cannot write (TEMP not set) are
// stored all the same: the temporary files go to the system's temporary
// folder when neither the input folder nor the root directory takes them.
TEST(ArchiveTest, FilesOfAFolderThatCannotBeWrittenAreStored) {
  QOR_NEED_SAMPLES_AT("r12/entities-2d.dwg");
  const fs::path sample = fs::path(samplesDir()) / "r12" / "entities-2d.dwg";
  Scratch s;
  const std::string note = textBytes(5000, 41), dwg = readAll(sample);
  writeAll(s / "RO/NOTE.TXT", note);
  writeAll(s / "RO/PLAN.DWG", dwg);
  writeAll(s / "RO/ES.DWG", dwg);
  fs::create_directories(s.root / "tmp");
  for (const fs::path& p : {s.root, s.work, s.root / "tmp"}) fs::permissions(p, fs::perms::all);
  fs::permissions(s / "RO", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  const std::string tmp = (s.root / "tmp").string();
  // As root every folder can be written: the child then runs as "nobody",
  // which needs to reach the programs.
  if (geteuid() == 0) {
    const std::string exe = binDir() + "/qorpak";
    pid_t probe = fork();
    if (probe == 0) _exit(setgid(65534) == 0 && setuid(65534) == 0 && access(exe.c_str(), X_OK) == 0 ? 0 : 1);
    int probeStatus = 0;
    waitpid(probe, &probeStatus, 0);
    if (!WIFEXITED(probeStatus) || WEXITSTATUS(probeStatus) != 0) GTEST_SKIP() << "\"nobody\" cannot run " << exe;
  }
  auto unprivileged = [tmp] {
    unsetenv("TEMP");
    setenv("TMPDIR", tmp.c_str(), 1);
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(123);
  };
  RunResult r = run(s, "qorpak", {"LIB", "RO\\NOTE.TXT", "RO\\PLAN.DWG"}, "", {}, unprivileged);
  EXPECT_EQ(r.status, 0) << describe(r);
  RunResult es = run(s, "qorpak", {"LIB", "-a", "-es", "RO\\ES.DWG"}, "", {}, unprivileged);
  EXPECT_EQ(es.status, 0) << describe(es);
  // Extracting into that folder: one line naming it.
  RunResult ro = run(s, "qorunpak", {"LIB", "RO\\", "-o"}, "", {}, unprivileged);
  EXPECT_EQ(ro.status, 255) << describe(ro);
  EXPECT_NE(ro.out.find("\nCannot write to output folder RO."), std::string::npos) << ro.out;
  fs::permissions(s / "RO", fs::perms::owner_all, fs::perm_options::add);

  fs::create_directories(s / "OUT");
  RunResult x = run(s, "qorunpak", {"LIB", "OUT\\"});
  ASSERT_EQ(x.status, 0) << describe(x);
  std::map<std::string, std::string> out = treeOf(s / "OUT");
  EXPECT_SAME_BYTES(out["NOTE.TXT"], note);
  EXPECT_SAME_BYTES(out["ES.DWG"], dwg);
  ASSERT_TRUE(out.count("PLAN.DWG")) << x.out;
  EXPECT_EQ(entityTypesOf(s, s / "OUT/PLAN.DWG"), entityTypesOf(s, sample));
  expectNoTempFiles(s);
}

}  // namespace

// A library written before type 1 Cx blocks started their length model
// unboosted (tests/fixtures/README.md): every member still comes back.
TEST(ArchiveTest, LibraryOfAnEarlierCoderStillExtracts) {
  Scratch s;
  fs::copy_file(fs::path(QOR_SOURCE_DIR) / "tests/fixtures/boosted-lengths.qor", s / "OLD.QOR");
  fs::create_directories(s / "OUT");
  std::string plan;
  for (int i = 0; i < 600; ++i) {
    char line[80];
    std::snprintf(line, sizeof line, "LINE %d,%d TO %d,%d ON LAYER WALLS\r\n", i * 7 % 1000, i * 13 % 1000,
                  i * 7 % 1000 + 25, i * 13 % 1000);
    plan += line;
  }
  const std::string note =
      "LINE 10,20 TO 30,40 ON LAYER WALLS; LINE 10,20 TO 30,40 ON LAYER DOORS; LINE 10,20 TO 30,40 ON LAYER WALLS\r\n";
  RunResult x = run(s, "qorunpak", {"OLD", "-o", "OUT/"});
  ASSERT_EQ(x.status, 0) << describe(x);
  EXPECT_EQ(x.out.find("Error"), std::string::npos) << x.out;
  EXPECT_EQ(readAll(s / "OUT/NOTE.TXT"), note);
  EXPECT_EQ(readAll(s / "OUT/PLAN.TXT"), plan);
  RunResult dump = run(s, "qordump", {(s / "OUT/SYN12.DWG").string()});
  ASSERT_EQ(dump.status, 0) << describe(dump);
  EXPECT_NE(dump.out.find("(0.\"LINE\")(8.\"WALLS\")"), std::string::npos);
}
