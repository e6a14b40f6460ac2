// Damaged libraries through the real programs.
#include <gtest/gtest.h>

#include "tests/archive_harness.h"

namespace {
using namespace archive_harness;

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

// Damage the format lets the programs see: listing or extraction ends with
// "Corrupted library file." and 255 instead of a short file or a member left
// out with status 0. A member off the arrival chain whose space field still
// holds the placeholder 0 is the last of an addition killed before the table
// heads were written; it is no damage.
TEST(ArchiveTest, DamagedMembersAreReported) {
  Scratch s;
  const uint16_t d = dosDate(2001, 7, 8), t = dosTime(9, 30, 0);
  // The five members, in a library of the kind given.
  auto fiveMembers = [&](int kind) {
    return handMadeLibrary(kind, {{"A.TXT", "alpha", d, t},
                                  {"EMPTY.TXT", "", d, t},
                                  {"B.TXT", "bravo", d, t},
                                  {"C.TXT", "charlie", d, t},
                                  {"D.TXT", "delta", d, t}});
  };
  // Arrival chain: D.TXT, C.TXT, B.TXT, EMPTY.TXT, A.TXT.
  const std::string lib = fiveMembers(2);
  const std::map<std::string, uint32_t> at = recordsByName(lib);
  auto field = [&](const std::string& name) { return at.at(name) + 2 + name.size() + 1 + 20 + 4; };  // size
  auto patched = [&](std::vector<std::pair<size_t, uint32_t>> fields) {
    std::string bytes = lib;
    for (auto [where, value] : fields) patch32(bytes, where, value);
    return bytes;
  };
  const size_t arrivalHead = 34 + 5 * 5 + 1;
  const std::map<std::string, std::string> whole = {
      {"A.TXT", "alpha"}, {"EMPTY.TXT", ""}, {"B.TXT", "bravo"}, {"C.TXT", "charlie"}, {"D.TXT", "delta"}};

  // A member added again, by the programs: the arrival head pointed back at
  // the record before the newest copy of A.TXT.
  writeAll(s / "A.TXT", "alpha");
  writeAll(s / "B.TXT", "bravo");
  ASSERT_EQ(run(s, "qorpak", {"R", "A.TXT", "B.TXT"}).status, 0);
  writeAll(s / "A.TXT", "alpha again");
  ASSERT_EQ(run(s, "qorpak", {"R", "-a", "A.TXT"}).status, 0);
  fs::remove(s / "A.TXT");
  fs::remove(s / "B.TXT");
  std::string replaced = readAll(s / "R.QOR");
  const std::map<std::string, uint32_t> newest = recordsByName(replaced);
  std::string olderCopy = replaced;
  patch32(replaced, arrivalHead, newest.at("B.TXT"));
  // The tree link to the newest A.TXT pointed at the older copy instead.
  const uint32_t newestA = newest.at("A.TXT");
  const uint32_t olderA = std::string_view(olderCopy).find("\x09\x05" "A.TXT");
  for (size_t p = 34; p + 4 <= olderCopy.size(); ++p)
    if (p != arrivalHead && olderCopy.compare(p, 4, std::string(reinterpret_cast<const char*>(&newestA), 4)) == 0)
      patch32(olderCopy, p, olderA);
  // The name tree's root at a member below it.
  const size_t rootHead = 34 + 1;
  uint32_t root = 0;
  for (int i = 3; i >= 0; --i) root = root << 8 | static_cast<unsigned char>(lib[rootHead + i]);
  const uint32_t notRoot = at.at("A.TXT") != root ? at.at("A.TXT") : at.at("B.TXT");
  struct Case {
    const char* what;
    std::string bytes;
    bool listingFails, extractionFails;
    bool killed = false;  // the newest member, D.TXT, never became part of the library
  } cases[] = {
      {"intact", lib, false, false},
      {"record says 24 bytes over an empty stream", patched({{field("EMPTY.TXT"), 24}}), false, true},
      {"record says 104,282 bytes over five", patched({{field("A.TXT"), 104282}}), false, true},
      {"record says fewer bytes than its stream holds", patched({{field("C.TXT"), 3}}), false, true},
      {"arrival head at C.TXT: the newest name off the chain", patched({{arrivalHead, at.at("C.TXT")}}), true,
       true},
      {"arrival head at EMPTY.TXT: the names added later off the chain",
       patched({{arrivalHead, at.at("EMPTY.TXT")}}), true, true},
      {"arrival head at C.TXT, the newest member with space 0 (a killed addition)",
       patched({{arrivalHead, at.at("C.TXT")}, {field("D.TXT") + 4, 0}}), false, false, true},
      {"arrival head before the newest copy of a name added again", replaced, true, true},
      {"arrival head 0: every member off the chain", patched({{arrivalHead, 0}}), true, true},
      {"tree link at the older copy of a name added again", olderCopy, true, true},
      {"tree root at a member below it: the names above out of reach", patched({{rootHead, notRoot}}), true, true},
      // Links that lead to where the next addition appends: after it, they
      // would reach the new member's record.
      {"tree link at the end of the file", patched({{at.at("B.TXT") + 2 + 5 + 1, uint32_t(lib.size())}}), true, true},
      {"dependency link at the end of the file", patched({{at.at("C.TXT") + 2 + 5 + 1 + 16, uint32_t(lib.size())}}),
       true, true},
      {"kind 1, arrival head at C.TXT: the newest member past what the heads reach (a killed addition)",
       [&] {
         std::string b = fiveMembers(1);
         patch32(b, arrivalHead, recordsByName(b).at("C.TXT"));
         return b;
       }(),
       false, false, true},
      {"kind 1, prototype link of C.TXT at the newer D.TXT",
       [&] {
         std::string b = fiveMembers(1);
         const std::map<std::string, uint32_t> in = recordsByName(b);
         patch32(b, in.at("C.TXT") + 2 + 5 + 1 + 20, in.at("D.TXT"));
         return b;
       }(),
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeAll(s / "D.QOR", c.bytes);
    RunResult v = run(s, "qorunpak", {"D", "-v"});
    std::error_code ec;
    fs::remove_all(s / "X", ec);
    RunResult x = run(s, "qorunpak", {"D", "X\\"});
    for (auto [r, fails] : {std::pair{&v, c.listingFails}, std::pair{&x, c.extractionFails}}) {
      EXPECT_EQ(r->status, fails ? 255 : 0) << describe(*r);
      EXPECT_EQ(r->out.find("\nCorrupted library file.") != std::string::npos, fails) << r->out;
    }
    if (!c.extractionFails) {
      auto expected = whole;
      if (c.killed) expected.erase("D.TXT");
      EXPECT_SAME_TREE(treeOf(s / "X"), expected);
    }
    // An addition is refused where listings fail: its member could never
    // be extracted.
    writeAll(s / "NEW.TXT", "news");
    RunResult a = run(s, "qorpak", {"D", "-a", "NEW.TXT"});
    EXPECT_EQ(a.status, c.listingFails ? 255 : 0) << describe(a);
    fs::remove(s / "NEW.TXT");
    if (c.listingFails) {
      EXPECT_NE(a.out.find("\nCorrupted library file."), std::string::npos) << a.out;
      EXPECT_EQ(readAll(s / "D.QOR"), c.bytes);
    } else {
      fs::remove_all(s / "Y", ec);
      RunResult y = run(s, "qorunpak", {"D", "Y\\", "NEW.TXT"});
      EXPECT_EQ(y.status, 0) << describe(y);
      EXPECT_SAME_TREE(treeOf(s / "Y"), (std::map<std::string, std::string>{{"NEW.TXT", "news"}}));
    }
  }
  expectNoTempFiles(s);
}

// A drawing member that the arrival chain names but the name tree cannot
// give (its flags byte says it has a password) ends the extraction, where it
// made another drawing from the members left.
TEST(ArchiveTest, DrawingMemberTheTreeCannotGive) {
  QOR_NEED_SAMPLES_AT("r12/entities-2d.dwg");
  Scratch s;
  fs::copy_file(fs::path(samplesDir()) / "r12" / "entities-2d.dwg", s / "E.DWG");
  ASSERT_EQ(run(s, "qorpak", {"D", "E.DWG"}).status, 0);
  fs::remove(s / "E.DWG");
  const std::string good = readAll(s / "D.QOR");
  for (const char* member : {"E_DWG", "E_DWE"}) {
    SCOPED_TRACE(member);
    std::string bad = good;
    const size_t at = bad.find(std::string("\x09\x05") + member);
    ASSERT_NE(at, std::string::npos);
    bad[at + 2 + 5] = 1;  // flags: password
    writeAll(s / "D.QOR", bad);
    std::error_code ec;
    fs::remove_all(s / "X", ec);
    RunResult x = run(s, "qorunpak", {"D", "X\\"});
    EXPECT_EQ(x.status, 255) << describe(x);
    EXPECT_FALSE(fs::exists(s / "X" / "E.DWG"));
  }
  expectNoTempFiles(s);
}

}  // namespace
