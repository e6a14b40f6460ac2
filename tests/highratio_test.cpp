// High-ratio libraries (-eh): every kind of member back as the present format
// gives it, adding in segments, listings, damage and killed additions.
#include <gtest/gtest.h>

#include "highratio/hr_format.h"
#include "highratio/hr_library.h"
#include "highratio/xz_codec.h"
#include "library/lib_session.h"
#include "tools/library_open.h"
#include "platform/console.h"
#include "tests/archive_harness.h"

using namespace archive_harness;

namespace {

// A folder of inputs: drawings from the samples (when present), a text, a
// binary file of several chunks, and a file in a subdirectory.
std::map<std::string, std::string> plainFiles() {
  return {{"NOTES.TXT", textBytes(5000, 1)}, {"DATA.BIN", randomBytes(100000, 2) + textBytes(90000, 3)},
          {"EMPTY.TXT", ""}, {"SUB/DEEP.TXT", textBytes(700, 4)}};
}

// ACEB10 and the first drawing of releases 10 and 2.6.
std::vector<std::string> someDrawings() {
  std::vector<std::string> picked;
  for (const std::string& f : sampleFiles("r12"))
    if (f.ends_with("ACEB10.dwg")) picked.push_back(f);
  for (const char* under : {"r10", "r2.6"}) {
    std::vector<std::string> files = sampleFiles(under);
    if (!files.empty()) picked.push_back(files.front());
  }
  return picked;
}

void writeInputs(const Scratch& s, const fs::path& dir, const std::vector<std::string>& drawings) {
  for (auto& [name, bytes] : plainFiles()) writeAll(dir / name, bytes);
  for (const std::string& d : drawings) fs::copy_file(d, dir / fs::path(d).filename());
  (void)s;
}

// Every file below `dir`, by relative path in upper case.
std::map<std::string, std::string> upperTree(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (auto& [name, bytes] : treeOf(dir)) {
    std::string upper = name;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    out[upper] = bytes;
  }
  return out;
}

// What qordump reads from a drawing, without the date variables (TD...).
std::string undatedDump(const Scratch& s, const fs::path& drawing) {
  RunResult r = run(s, "qordump", {drawing.string()});
  EXPECT_EQ(r.status, 0) << describe(r);
  std::istringstream lines(r.out);
  std::string line, kept;
  while (std::getline(lines, line))
    if (!line.starts_with("TD")) kept += line + "\n";
  return kept;
}

// The high-ratio file `file` with its index replaced by `index` (trailer
// and checksums made to fit).
std::string withIndex(const std::string& file, const HrIndex& index) {
  const std::vector<uint8_t> body = serializeIndex(index);
  Result<std::vector<uint8_t>> packed = xzPack(body);
  EXPECT_TRUE(packed.isOk());
  const HrSegment& last = index.segments.back();
  const uint64_t at = last.fileOffset + last.packedLength;
  const std::vector<uint8_t> tail = serializeTrailer(
      {at, uint32_t(packed.value().size()), uint32_t(body.size()), hrCrc32(packed.value())});
  return file.substr(0, size_t(at)) + std::string(packed.value().begin(), packed.value().end()) +
         std::string(tail.begin(), tail.end());
}

}  // namespace

// Each option set: the high-ratio library extracts to the very bytes the
// present format extracts to (drawings) and to the inputs (other files).
TEST(HighRatioTest, EveryMemberComesBackAsThePresentFormatGivesIt) {
  const std::vector<std::string> drawings = someDrawings();
  if (drawings.empty()) QOR_SAMPLES_MISSING();
  const std::vector<std::vector<std::string>> optionSets = {
      {}, {"-r8"}, {"-ex", "-q4", "-khst"}, {"-es"}, {"-ez"}, {"-ey"}};
  for (const auto& options : optionSets) {
    std::string label;
    for (const std::string& o : options) label += o + " ";
    SCOPED_TRACE(label);
    Scratch s;
    writeInputs(s, s.work / "IN", drawings);
    std::vector<std::string> hrArgs = {"HR", "-eh", "-s", "IN\\*.*"};
    std::vector<std::string> presentArgs = {"OLD", "-s", "IN\\*.*"};
    hrArgs.insert(hrArgs.end(), options.begin(), options.end());
    presentArgs.insert(presentArgs.end(), options.begin(), options.end());
    RunResult hr = run(s, "qorpak", hrArgs);
    ASSERT_EQ(hr.status, 0) << describe(hr);
    ASSERT_EQ(run(s, "qorpak", presentArgs).status, 0);
    RunResult a = run(s, "qorunpak", {"HR", "-d", "A\\"});
    ASSERT_EQ(a.status, 0) << describe(a);
    ASSERT_EQ(run(s, "qorunpak", {"OLD", "-d", "B\\"}).status, 0);
    auto fromHr = upperTree(s / "A"), fromPresent = upperTree(s / "B");
    EXPECT_EQ(fromHr.size(), plainFiles().size() + drawings.size());
    // Without stored system variables a drawing is dated when it is made:
    // such drawings are compared as the reader sees them, dates left out.
    for (auto& [name, bytes] : fromHr) {
      if (!name.ends_with(".DWG") || !fromPresent.count(name) || bytes == fromPresent[name]) continue;
      bytes = undatedDump(s, s / "A" / name);
      fromPresent[name] = undatedDump(s, s / "B" / name);
    }
    EXPECT_TRUE(fromHr == fromPresent) << treeDifference(fromHr, fromPresent);
    for (auto& [name, bytes] : plainFiles()) {
      std::string upper = "IN/" + name;
      for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
      EXPECT_EQ(fromHr.count(upper) ? fromHr.at(upper) : "<missing>", bytes) << upper;
    }
    EXPECT_LT(fs::file_size(s / "HR.QOR"), fs::file_size(s / "OLD.QOR"));
  }
}

// The listing gives each member's own length, a space that adds up to no
// more than the file, and one member can be extracted alone.
TEST(HighRatioTest, ListingAndOneMember) {
  Scratch s;
  for (auto& [name, bytes] : plainFiles()) writeAll(s / name, bytes);
  ASSERT_EQ(run(s, "qorpak", {"HR", "-eh", "-s", "*.*"}).status, 0);
  RunResult list = run(s, "qorunpak", {"HR", "-v"});
  ASSERT_EQ(list.status, 0) << describe(list);
  EXPECT_NE(list.out.find("  190000 "), std::string::npos) << list.out;  // DATA.BIN
  EXPECT_NE(list.out.find("    5000 "), std::string::npos) << list.out;  // NOTES.TXT
  // The totals line: the sum of the lengths and a space below the file size.
  const size_t totals = list.out.rfind("\n");
  std::istringstream last(list.out.substr(list.out.rfind("\n", totals - 1) + 1));
  uint64_t length = 0, space = 0;
  last >> length >> space;
  EXPECT_EQ(length, 195700u) << list.out;  // SUB\DEEP.TXT included
  EXPECT_GT(space, 0u);
  EXPECT_LE(space, fs::file_size(s / "HR.QOR"));

  RunResult one = run(s, "qorunpak", {"HR", "OUT\\", "NOTES.TXT"});
  ASSERT_EQ(one.status, 0) << describe(one);
  EXPECT_EQ(readAll(s / "OUT/NOTES.TXT"), plainFiles()["NOTES.TXT"]);
  EXPECT_FALSE(fs::exists(s / "OUT/DATA.BIN"));
}

// -a adds a segment and leaves the earlier ones byte for byte; a name added
// again comes back as its newest copy; -a without -eh keeps the format.
TEST(HighRatioTest, AddingAppendsASegment) {
  Scratch s;
  writeAll(s / "ONE.TXT", textBytes(3000, 5));
  writeAll(s / "TWO.TXT", "first copy");
  ASSERT_EQ(run(s, "qorpak", {"HR", "-eh", "*.TXT"}).status, 0);
  const std::string first = readAll(s / "HR.QOR");
  writeAll(s / "TWO.TXT", "second copy, longer");
  writeAll(s / "THREE.BIN", randomBytes(40000, 6));
  RunResult added = run(s, "qorpak", {"HR", "-a", "TWO.TXT", "THREE.BIN"});
  ASSERT_EQ(added.status, 0) << describe(added);
  const std::string second = readAll(s / "HR.QOR");
  ASSERT_EQ(second.compare(0, 5, "QOR40"), 0);
  // Signature and first segment are kept: everything before the old index.
  const size_t oldSegmentsEnd = first.size() - kHighRatioTrailerLength;
  size_t same = 0;
  while (same < first.size() && same < second.size() && first[same] == second[same]) ++same;
  EXPECT_GT(same, 34u + (oldSegmentsEnd - 34) / 2) << "the first segment was rewritten";

  RunResult out = run(s, "qorunpak", {"HR", "OUT\\"});
  ASSERT_EQ(out.status, 0) << describe(out);
  EXPECT_EQ(readAll(s / "OUT/ONE.TXT"), textBytes(3000, 5));
  EXPECT_EQ(readAll(s / "OUT/TWO.TXT"), "second copy, longer");
  EXPECT_EQ(readAll(s / "OUT/THREE.BIN"), randomBytes(40000, 6));
  RunResult list = run(s, "qorpak", {"HR", "-v"});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out.find("first copy"), std::string::npos);
  size_t twos = 0;
  for (size_t at = list.out.find("TWO.TXT"); at != std::string::npos; at = list.out.find("TWO.TXT", at + 1)) ++twos;
  EXPECT_EQ(twos, 1u) << list.out;

  // A later segment packs against the library before it: the same bytes
  // again under another name take a fraction of their length.
  writeAll(s / "FOUR.BIN", randomBytes(40000, 6));
  ASSERT_EQ(run(s, "qorpak", {"HR", "-a", "FOUR.BIN"}).status, 0);
  EXPECT_LT(fs::file_size(s / "HR.QOR"), second.size() + 2000);
  ASSERT_EQ(run(s, "qorunpak", {"HR", "OUT4\\", "FOUR.BIN"}).status, 0);
  EXPECT_EQ(readAll(s / "OUT4/FOUR.BIN"), randomBytes(40000, 6));

  // A present-format library taken over with -a -eh keeps its members.
  writeAll(s / "P/OLD.TXT", "present format");
  ASSERT_EQ(run(s, "qorpak", {"PRES", "P\\OLD.TXT"}).status, 0);
  ASSERT_EQ(run(s, "qorpak", {"PRES", "-a", "-eh", "ONE.TXT"}).status, 0);
  EXPECT_EQ(readAll(s / "PRES.QOR").compare(0, 5, "QOR40"), 0);
  ASSERT_EQ(run(s, "qorunpak", {"PRES", "P2\\"}).status, 0);
  EXPECT_EQ(readAll(s / "P2/OLD.TXT"), "present format");
  EXPECT_EQ(readAll(s / "P2/ONE.TXT"), textBytes(3000, 5));
}

// One library per file has no high-ratio form.
TEST(HighRatioTest, NotOneLibraryPerFile) {
  Scratch s;
  writeAll(s / "A.TXT", "a");
  RunResult r = run(s, "qorpak", {"*", "-eh", "A.TXT"});
  EXPECT_EQ(r.status, 1) << describe(r);
  EXPECT_NE(r.out.find("Invalid option combination."), std::string::npos) << describe(r);
  EXPECT_FALSE(fs::exists(s / "A.QOR"));
}

// The present reader refuses the new version with its own message.
TEST(HighRatioTest, PresentReaderRefusesTheNewVersion) {
  Scratch s;
  writeAll(s / "A.TXT", "a");
  ASSERT_EQ(run(s, "qorpak", {"HR", "-eh", "A.TXT"}).status, 0);
  testing::internal::CaptureStdout();
  const bool opened = openLibraryForRun((s / "HR.QOR").string(), true);
  closeLibrary();
  conFlush();
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(opened);
  EXPECT_NE(said.find("Cannot read version \"QOR40\" library file."), std::string::npos) << said;
}

// Flipped and cut bytes anywhere: never a crash, never status 0 with other
// bytes; a damaged segment is named by its members.
TEST(HighRatioTest, DamageIsReportedNeverExtractedSilently) {
  Scratch s;
  writeAll(s / "IN/ONE.TXT", textBytes(4000, 7));
  writeAll(s / "IN/TWO.BIN", randomBytes(3000, 8));
  ASSERT_EQ(run(s, "qorpak", {"HR", "-eh", "IN\\ONE.TXT"}).status, 0);
  ASSERT_EQ(run(s, "qorpak", {"HR", "-a", "IN\\TWO.BIN"}).status, 0);
  const std::string good = readAll(s / "HR.QOR");
  std::vector<std::string> damaged;
  for (size_t at = 0; at < good.size(); at += std::max<size_t>(1, good.size() / 60)) {
    std::string flipped = good;
    flipped[at] = char(flipped[at] ^ 0x10);
    damaged.push_back(flipped);
  }
  for (size_t cut : {size_t(5), size_t(40), good.size() / 2, good.size() - 30, good.size() - 1})
    damaged.push_back(good.substr(0, cut));
  for (size_t i = 0; i < damaged.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    writeAll(s / "HR.QOR", damaged[i]);
    fs::remove_all(s / "OUT");
    RunResult r = run(s, "qorunpak", {"HR", "OUT\\", "-o"});
    EXPECT_EQ(r.signal, 0) << describe(r);
    if (r.status == 0) {
      EXPECT_EQ(readAll(s / "OUT/ONE.TXT"), textBytes(4000, 7));
      EXPECT_EQ(readAll(s / "OUT/TWO.BIN"), randomBytes(3000, 8));
    } else {
      EXPECT_FALSE(fs::exists(s / "OUT/ONE.TXT") && readAll(s / "OUT/ONE.TXT") != textBytes(4000, 7));
      EXPECT_FALSE(fs::exists(s / "OUT/TWO.BIN") && readAll(s / "OUT/TWO.BIN") != randomBytes(3000, 8));
    }
  }
  // A byte of the second segment: its member is named, the first one's not.
  std::string flipped = good;
  Result<HrIndex> index = readHighRatioIndex(std::vector<uint8_t>(good.begin(), good.end()));
  ASSERT_TRUE(index.isOk());
  ASSERT_EQ(index.value().segments.size(), 2u);
  const HrSegment& second = index.value().segments[1];
  flipped[second.fileOffset + second.packedLength / 2] ^= 1;
  writeAll(s / "HR.QOR", flipped);
  RunResult list = run(s, "qorunpak", {"HR", "-v"});
  EXPECT_EQ(list.status, 255) << describe(list);
  EXPECT_NE(list.out.find("Damaged member TWO.BIN."), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find("Damaged member ONE.TXT."), std::string::npos) << list.out;
}

// Every member's original bytes have a checksum in the index; a member whose
// bytes do not match it is named and never extracted with status 0, even
// when every segment is sound.
TEST(HighRatioTest, MemberChecksumsCatchWrongBytes) {
  Scratch s;
  const std::string one = textBytes(4000, 7), two = randomBytes(70000, 8);
  writeAll(s / "IN/ONE.TXT", one);
  writeAll(s / "IN/TWO.BIN", two);
  ASSERT_EQ(run(s, "qorpak", {"HR", "-eh", "IN\\ONE.TXT"}).status, 0);
  ASSERT_EQ(run(s, "qorpak", {"HR", "-a", "IN\\TWO.BIN"}).status, 0);
  const std::string good = readAll(s / "HR.QOR");
  Result<HrIndex> index = readHighRatioIndex(std::vector<uint8_t>(good.begin(), good.end()));
  ASSERT_TRUE(index.isOk());
  std::vector<uint32_t> crcs;
  for (const HrMemberCheck& c : index.value().checks) crcs.push_back(c.crc);
  const std::vector<uint32_t> originals = {hrCrc32({reinterpret_cast<const uint8_t*>(one.data()), one.size()}),
                                           hrCrc32({reinterpret_cast<const uint8_t*>(two.data()), two.size()})};
  EXPECT_EQ(crcs, originals);

  for (size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE("check " + std::to_string(k));
    HrIndex wrong = index.value();
    wrong.checks[k].crc ^= 0x40;
    writeAll(s / "HR.QOR", withIndex(good, wrong));
    RunResult list = run(s, "qorunpak", {"HR", "-v"});
    EXPECT_NE(list.status, 0) << describe(list);
    const bool first = k == 0;
    EXPECT_EQ(list.out.find("Damaged member ONE.TXT.") != std::string::npos, first) << list.out;
    EXPECT_EQ(list.out.find("Damaged member TWO.BIN.") != std::string::npos, !first) << list.out;
    fs::remove_all(s / "OUT");
    EXPECT_NE(run(s, "qorunpak", {"HR", "OUT\\", "-o"}).status, 0);
  }
  // The checks travel with the index, which holds the library's bytes as
  // they are: the sound file still extracts.
  writeAll(s / "HR.QOR", withIndex(good, index.value()));
  fs::remove_all(s / "OUT");
  EXPECT_EQ(run(s, "qorunpak", {"HR", "OUT\\", "-o"}).status, 0);
  EXPECT_EQ(readAll(s / "OUT/TWO.BIN"), two);
}

// Killed at any moment while adding, the library lists and extracts what it
// held before (or, once renamed, everything).
TEST(HighRatioTest, KilledAdditionLeavesTheLibraryReadable) {
  Scratch s;
  writeAll(s / "OLD.TXT", textBytes(20000, 9));
  ASSERT_EQ(run(s, "qorpak", {"SAFE", "-eh", "OLD.TXT"}).status, 0);
  const std::string pristine = readAll(s / "SAFE.QOR");
  writeAll(s / "IN/BIG.BIN", textBytes(1500000, 10));
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(run(s, "qorpak", {"SAFE", "-a", "IN\\BIG.BIN"}).status, 0);
  const auto whole = std::chrono::steady_clock::now() - started;
  for (double fraction : {0.05, 0.3, 0.6, 0.8, 0.9, 0.95, 0.99}) {
    SCOPED_TRACE(fraction);
    writeAll(s / "SAFE.QOR", pristine);
    pid_t pid = spawnProgram(s, {"qorpak", {"SAFE", "-a", "IN\\BIG.BIN"}, s.work, "", {}});
    std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(whole * fraction));
    kill(pid, SIGKILL);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    // Nothing a later pattern could find is left behind.
    for (const auto& entry : fs::directory_iterator(s.work)) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name[0] == '.' || name == "SAFE.QOR" || name == "OLD.TXT" || name == "IN" || name == "OUT") << name;
    }
    fs::remove_all(s / "OUT");
    RunResult r = run(s, "qorunpak", {"SAFE", "OUT\\"});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(readAll(s / "OUT/OLD.TXT"), textBytes(20000, 9));
    if (fs::exists(s / "OUT/BIG.BIN")) {
      EXPECT_EQ(readAll(s / "OUT/BIG.BIN"), textBytes(1500000, 10));
    }
  }
}
