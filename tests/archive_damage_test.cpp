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

}  // namespace
