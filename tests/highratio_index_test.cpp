// The index of a high-ratio library: frames in columns, runs and member
// names read from the records, one check per drawing; older index formats
// still read; a changed index byte is never taken for a sound library.
#include <gtest/gtest.h>

#include "highratio/hr_format.h"
#include "highratio/hr_frame_columns.h"
#include "highratio/hr_library.h"
#include "library/lib_format.h"
#include "platform/file_ops.h"
#include "platform/temp_file.h"
#include "tests/archive_harness.h"

using namespace archive_harness;

namespace {

// A small drawing of the samples, or "" without them.
std::string smallDrawing() {
  for (const std::string& f : sampleFiles("r12"))
    if (fs::file_size(f) < 20000) return f;
  return "";
}

// A library of two segments: a text and a drawing (when the samples are
// there), then a binary file and the drawing again under another name.
struct TwoSegments {
  Scratch s;
  std::string drawing = smallDrawing();
  std::map<std::string, std::string> inputs;
  std::string file;  // the library's bytes
  TwoSegments() {
    inputs["ONE.TXT"] = textBytes(4000, 7);
    inputs["TWO.BIN"] = randomBytes(3000, 8);
    if (!drawing.empty()) inputs["PLAN.DWG"] = inputs["COPY.DWG"] = readAll(drawing);
    for (auto& [name, bytes] : inputs) writeAll(s / ("IN/" + name), bytes);
    std::vector<std::string> first = {"HR", "-eh", "IN\\ONE.TXT"}, second = {"HR", "-a", "IN\\TWO.BIN"};
    if (!drawing.empty()) {
      first.push_back("IN\\PLAN.DWG");
      second.push_back("IN\\COPY.DWG");
    }
    EXPECT_EQ(run(s, "qorpak", first).status, 0);
    EXPECT_EQ(run(s, "qorpak", second).status, 0);
    file = readAll(s / "HR.QOR");
    EXPECT_EQ(run(s, "qorunpak", {"HR", "SOUND\\", "-o"}).status, 0);
    extracted = treeOf(s / "SOUND");
  }
  std::map<std::string, std::string> extracted;  // what the sound library extracts to
  std::vector<uint8_t> bytes() const { return {file.begin(), file.end()}; }
};

// The index body of a high-ratio file.
std::vector<uint8_t> indexBody(const std::string& file) {
  const std::string tail = file.substr(file.size() - kHighRatioTrailerLength);
  Result<HrTrailer> t = parseTrailer({reinterpret_cast<const uint8_t*>(tail.data()), tail.size()}, file.size());
  EXPECT_TRUE(t.isOk());
  const std::string packed = file.substr(size_t(t.value().indexOffset), t.value().indexLength);
  EXPECT_TRUE(t.value().rawIndex);
  Result<std::vector<uint8_t>> body =
      unpackIndex({reinterpret_cast<const uint8_t*>(packed.data()), packed.size()}, t.value());
  EXPECT_TRUE(body.isOk());
  return body.take();
}

// The file with its index body replaced (packed, trailer and checksums made
// to fit): a damaged index that no checksum catches.
std::string withIndexBody(const std::string& file, std::span<const uint8_t> body) {
  const std::string tail = file.substr(file.size() - kHighRatioTrailerLength);
  Result<HrTrailer> t = parseTrailer({reinterpret_cast<const uint8_t*>(tail.data()), tail.size()}, file.size());
  Result<std::vector<uint8_t>> packed = packIndex(body);
  EXPECT_TRUE(t.isOk() && packed.isOk());
  const uint64_t at = t.value().indexOffset;
  const std::vector<uint8_t> trailer = serializeTrailer(
      {at, uint32_t(packed.value().size()), uint32_t(body.size()), hrCrc32(packed.value()), true});
  return file.substr(0, size_t(at)) + std::string(packed.value().begin(), packed.value().end()) +
         std::string(trailer.begin(), trailer.end());
}

// The present-format library a high-ratio file rebuilds (all segments), or
// the failure's message.
Result<std::string> rebuilt(const fs::path& path) {
  Result<std::string> name = presentLibraryFor(path.string(), false);
  if (name.failed()) return name.status();
  std::string bytes = readAll(name.value());
  discardTempFile(name.value());
  return bytes;
}

}  // namespace

// The frames of a library of files and drawings go in columns, and the
// columns give back the very frame and runs; records the columns do not know
// leave the frame as it is.
TEST(HighRatioIndexTest, FramesInColumnsOrAsTheyAre) {
  TwoSegments t;
  Result<HrIndex> index = readHighRatioIndex(t.bytes());
  ASSERT_TRUE(index.isOk());
  ASSERT_EQ(index.value().segments.size(), 2u);
  EXPECT_NE(index.value().frameLayout, kFrameLayoutUnknown);
  for (const HrSegment& s : index.value().segments) {
    const std::vector<uint8_t> columns = frameColumns(s, index.value().frameLayout);
    ASSERT_FALSE(columns.empty());
    HrSegment back;
    back.keptLength = s.keptLength;
    back.bodyLength = s.bodyLength;
    ASSERT_TRUE(joinFrameColumns(columns, back));
    EXPECT_EQ(back.frame, s.frame);
    ASSERT_EQ(back.runs.size(), s.runs.size());
    for (size_t k = 0; k < s.runs.size(); ++k) {
      EXPECT_EQ(back.runs[k].offset, s.runs[k].offset);
      EXPECT_EQ(back.runs[k].length, s.runs[k].length);
    }
  }
  // A record type the columns do not know (the second segment's first
  // record made a layer record): the frame is kept plain, and still reads.
  HrIndex odd = index.value();
  HrSegment& second = odd.segments[1];
  second.frame[0] = recLayer;
  EXPECT_TRUE(frameColumns(second, odd.frameLayout).empty());
  Result<HrIndex> again = parseIndex(serializeIndex(odd), t.file.size());
  ASSERT_TRUE(again.isOk());
  EXPECT_EQ(again.value().segments[1].frame, second.frame);
  EXPECT_EQ(again.value().segments[1].runs.size(), second.runs.size());
}

// Every byte of the index changed in turn, and the index cut short (its
// checksums made to fit): the
// library is refused ("Corrupted library file.", a damaged member named
// before it or not), or it rebuilds to the very bytes it held.
TEST(HighRatioIndexTest, EveryChangedIndexByteIsCaught) {
  TwoSegments t;
  Result<std::string> good = rebuilt(t.s / "HR.QOR");
  ASSERT_TRUE(good.isOk()) << good.status().message();
  const std::vector<uint8_t> body = indexBody(t.file);
  std::vector<std::vector<uint8_t>> changes;
  for (size_t at = 0; at < body.size(); ++at) {
    changes.push_back(body);
    changes.back()[at] ^= uint8_t(1u << (at % 8));
  }
  for (size_t cut = 1; cut < body.size(); cut += 7) changes.emplace_back(body.begin(), body.begin() + long(cut));
  for (size_t at = 0; at < changes.size(); ++at) {
    const std::vector<uint8_t>& changed = changes[at];
    writeAll(t.s / "HR.QOR", withIndexBody(t.file, changed));
    Result<std::string> r = rebuilt(t.s / "HR.QOR");
    if (r.isOk()) {
      EXPECT_TRUE(r.value() == good.value()) << "change " << at;
    } else {
      EXPECT_TRUE(r.status().message().ends_with("\nCorrupted library file.")) << "change " << at << r.status().message();
    }
  }
}

// One check covers a drawing's streams: a wrong one names that drawing
// alone, in listings and extraction, with a non-zero status.
TEST(HighRatioIndexTest, OneCheckPerDrawingNamesIt) {
  TwoSegments t;
  if (t.drawing.empty()) QOR_SAMPLES_MISSING();
  Result<HrIndex> index = readHighRatioIndex(t.bytes());
  ASSERT_TRUE(index.isOk());
  // ONE.TXT, PLAN.DWG; TWO.BIN, COPY.DWG: a check each, each naming one.
  ASSERT_EQ(index.value().checks.size(), 4u);
  const std::vector<std::string> members = {"ONE.TXT", "TWO.BIN", "PLAN.DWG", "COPY.DWG"};
  std::set<std::string> named;
  for (size_t k = 0; k < 4; ++k) {
    SCOPED_TRACE("check " + std::to_string(k));
    HrIndex wrong = index.value();
    wrong.checks[k].crc ^= 1;
    writeAll(t.s / "HR.QOR", withIndexBody(t.file, serializeIndex(wrong)));
    RunResult list = run(t.s, "qorunpak", {"HR", "-v"});
    EXPECT_EQ(list.status, 255) << describe(list);
    std::string name;
    for (const std::string& each : members) {
      if (list.out.find("Damaged member " + each + ".") == std::string::npos) continue;
      EXPECT_TRUE(name.empty()) << list.out;
      name = each;
    }
    ASSERT_FALSE(name.empty()) << list.out;
    named.insert(name);
    fs::remove_all(t.s / "OUT");
    RunResult one = run(t.s, "qorunpak", {"HR", "OUT\\", name});
    EXPECT_EQ(one.status, 255) << describe(one);
    EXPECT_FALSE(fs::exists(t.s / "OUT" / name));
  }
  EXPECT_EQ(named.size(), members.size());
}

// A library whose index is of format 4 (frames plain, a check per record,
// member names stored) reads as before.
TEST(HighRatioIndexTest, FormatFourStillReads) {
  TwoSegments t;
  Result<HrIndex> index = readHighRatioIndex(t.bytes());
  ASSERT_TRUE(index.isOk());
  HrIndex old = index.value();
  // What a format-4 writer kept: the checks of the records and the names of
  // each segment's members.
  Result<std::string> present = presentLibraryFor((t.s / "HR.QOR").string(), false);
  ASSERT_TRUE(present.isOk());
  {
    FileHandle f = openFileHandle(present.value(), "rb");
    ASSERT_TRUE(f);
    old.checks = memberChecks(f.get());
  }
  discardTempFile(present.value());
  old.groupedChecks = false;
  old.segments[0].members = {"ONE.TXT"};
  old.segments[1].members = {"TWO.BIN"};
  if (!t.drawing.empty()) {
    old.segments[0].members.push_back("PLAN.DWG");
    old.segments[1].members.push_back("COPY.DWG");
  }
  const std::vector<uint8_t> body = serializeIndex(old, kHighRatioIndexFormatPlainFrames);
  writeAll(t.s / "HR.QOR", withIndexBody(t.file, body));
  RunResult r = run(t.s, "qorunpak", {"HR", "OUT\\", "-o"});
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(treeOf(t.s / "OUT"), t.extracted);
  EXPECT_EQ(t.extracted.at("ONE.TXT"), t.inputs.at("ONE.TXT"));
  // Adding to it writes the newest index, for the earlier segments too.
  writeAll(t.s / "IN/NEW.TXT", textBytes(900, 12));
  ASSERT_EQ(run(t.s, "qorpak", {"HR", "-a", "IN\\NEW.TXT"}).status, 0);
  fs::remove_all(t.s / "OUT");
  ASSERT_EQ(run(t.s, "qorunpak", {"HR", "OUT\\", "-o"}).status, 0);
  std::map<std::string, std::string> expected = t.extracted;
  expected["NEW.TXT"] = textBytes(900, 12);
  EXPECT_EQ(treeOf(t.s / "OUT"), expected);
  EXPECT_EQ(indexBody(readAll(t.s / "HR.QOR"))[0], kHighRatioIndexFormat);
  // Its checks still name a damaged member.
  old.checks.back().crc ^= 1;
  writeAll(t.s / "HR.QOR", withIndexBody(t.file, serializeIndex(old, kHighRatioIndexFormatPlainFrames)));
  RunResult list = run(t.s, "qorunpak", {"HR", "-v"});
  EXPECT_EQ(list.status, 255) << describe(list);
  EXPECT_NE(list.out.find(t.drawing.empty() ? "Damaged member TWO.BIN." : "Damaged member COPY.DWG."),
            std::string::npos)
      << list.out;
}
