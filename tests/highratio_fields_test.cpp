// The field-stream form of high-ratio segments: taking the drawing records of
// a library's member streams apart and joining them again gives the streams'
// contents back byte for byte, on every sample drawing under every encoding, and bytes that do not
// parse stay as they are, never joined into other bytes.
#include <gtest/gtest.h>

#include "highratio/hr_field_streams.h"
#include "highratio/hr_library.h"
#include "library/lib_format.h"
#include "platform/temp_file.h"
#include "tests/archive_harness.h"

using namespace archive_harness;

namespace {

// The runs of a whole library: the contents of every member stream.
std::vector<HrRun> allRuns(std::span<const uint8_t> library) {
  std::vector<HrRun> runs;
  for (const HrMemberRecord& r : memberRecords(library)) {
    if (r.streamAt == 0 || library.size() - r.streamAt < 4) continue;
    const uint32_t length = getU32(library.data() + r.streamAt);
    if (length > 0 && library.size() - r.streamAt - 4 >= length) runs.push_back({r.streamAt + 4, length});
  }
  std::sort(runs.begin(), runs.end(), [](const HrRun& a, const HrRun& b) { return a.offset < b.offset; });
  return runs;
}

// The runs' bytes, one after another.
std::vector<uint8_t> runBytes(std::span<const uint8_t> library, std::span<const HrRun> runs) {
  std::vector<uint8_t> out;
  for (const HrRun& r : runs) out.insert(out.end(), library.begin() + r.offset, library.begin() + r.offset + r.length);
  return out;
}

std::vector<uint8_t> splitAll(std::span<const uint8_t> library) {
  return splitFieldStreams(library, 0, allRuns(library));
}

// The runs joined from a form, or nothing when the join fails.
std::optional<std::vector<uint8_t>> joined(std::span<const uint8_t> form) {
  std::vector<uint8_t> out;
  Status s = joinFieldStreams(form, [&](std::span<const uint8_t> piece) {
    out.insert(out.end(), piece.begin(), piece.end());
    return true;
  });
  if (s.failed()) return std::nullopt;
  return out;
}

// The present-format library a high-ratio library holds, as bytes.
std::vector<uint8_t> heldLibrary(const fs::path& hr) {
  Result<std::string> present = presentLibraryFor(hr.string(), false);
  EXPECT_TRUE(present.isOk()) << present.status().message();
  if (present.failed()) return {};
  Result<std::vector<uint8_t>> bytes = readWholeFile(present.value());
  discardTempFile(present.value());
  return bytes.isOk() ? bytes.take() : std::vector<uint8_t>{};
}

size_t drawingMembers(std::span<const uint8_t> library) {
  size_t n = 0;
  for (const HrMemberRecord& r : memberRecords(library)) n += r.name.ends_with(kSuffixEntities);
  return n;
}

// The number of members the form took apart (the u32 after the 9-byte head).
uint32_t membersTakenApart(std::span<const uint8_t> form) { return form.size() < 13 ? 0 : getU32(form.data() + 9); }

// Every sample drawing copied into `dir` under a name of its own.
size_t copySamples(const fs::path& dir) {
  fs::create_directories(dir);
  const fs::path root = samplesDir();
  size_t n = 0;
  for (const std::string& f : sampleFiles()) {
    std::string name = fs::path(f).lexically_relative(root).replace_extension().string();
    for (char& c : name) c = c == '/' || c == '.' || c == ' ' ? '_' : char(std::toupper(static_cast<unsigned char>(c)));
    fs::copy_file(f, dir / (name + ".DWG"));
    ++n;
  }
  return n;
}

// A one-drawing high-ratio library and the library it holds.
std::vector<uint8_t> oneDrawingLibrary(const Scratch& s, const std::vector<std::string>& options) {
  const std::vector<std::string> drawings = sampleFiles("r12");
  if (drawings.empty()) return {};
  fs::copy_file(drawings.front(), s / "ONE.DWG");
  std::vector<std::string> args = {"ONE", "-eh", "ONE.DWG"};
  args.insert(args.end(), options.begin(), options.end());
  RunResult r = run(s, "qorpak", args);
  EXPECT_EQ(r.status, 0) << describe(r);
  return heldLibrary(s / "ONE.QOR");
}

}  // namespace

// Under each encoding the library of every sample drawing is written with
// its drawing members taken apart (all of them, where the library keeps each
// drawing's records in its member), and the form joins back to exactly the
// library the present reader reads.
TEST(HighRatioFieldsTest, SplitAndJoinAreTheIdentityOnEverySampleMember) {
  if (sampleFiles().empty()) QOR_SAMPLES_MISSING();
  Scratch s;
  const size_t drawings = copySamples(s / "IN");
  const std::vector<std::vector<std::string>> optionSets = {{}, {"-r8"}, {"-ex", "-q4", "-khst"}, {"-ez"}, {"-ey"}};
  for (const auto& options : optionSets) {
    const bool shared = !options.empty() && options[0] == "-ey";
    SCOPED_TRACE(shared ? "-ey" : options.empty() ? "default" : options[0]);
    std::vector<std::string> args = {"../L", "-eh", "-o", "*.DWG"};
    args.insert(args.end(), options.begin(), options.end());
    fs::remove(s / "L.QOR");
    RunResult r = run(s, "qorpak", args, "", s / "IN");
    ASSERT_EQ(r.status, 0) << describe(r);
    const std::vector<uint8_t> library = heldLibrary(s / "L.QOR");
    ASSERT_FALSE(library.empty());
    const std::vector<uint8_t> form = splitAll(library);
    // A shared library's block records are members of their own, read
    // against the drawing's prototype: nothing is taken apart.
    EXPECT_EQ(membersTakenApart(form), shared ? 0 : drawings);
    if (shared) {
      EXPECT_TRUE(form.empty());
      continue;
    }
    EXPECT_EQ(drawingMembers(library), drawings);
    std::optional<std::vector<uint8_t>> back = joined(form);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(*back == runBytes(library, allRuns(library)));
  }
}

// Bytes that are not drawing records as they stand: a member whose chunks
// are packed (the present format) and members with damaged bytes anywhere.
// Whatever the split makes of them joins back to exactly those bytes.
TEST(HighRatioFieldsTest, RecordsThatDoNotParseStayAsTheyAre) {
  if (sampleFiles("r12").empty()) QOR_SAMPLES_MISSING();
  Scratch s;
  const std::vector<uint8_t> library = oneDrawingLibrary(s, {});
  ASSERT_FALSE(library.empty());
  ASSERT_EQ(membersTakenApart(splitAll(library)), 1u);

  ASSERT_EQ(run(s, "qorpak", {"PACKED", "ONE.DWG"}).status, 0);
  Result<std::vector<uint8_t>> packed = readWholeFile((s / "PACKED.QOR").string());
  ASSERT_TRUE(packed.isOk());
  const std::vector<uint8_t> packedForm = splitAll(packed.value());
  EXPECT_TRUE(packedForm.empty());

  size_t kept = 0;
  for (size_t at = kRecordsOffset; at < library.size(); at += 1 + library.size() / 71) {
    for (uint8_t flip : {uint8_t(0x01), uint8_t(0xFF)}) {
      std::vector<uint8_t> damaged = library;
      damaged[at] ^= flip;
      const std::vector<uint8_t> form = splitAll(damaged);
      if (membersTakenApart(form) == 0) ++kept;
      if (form.empty()) continue;
      std::optional<std::vector<uint8_t>> back = joined(form);
      ASSERT_TRUE(back.has_value()) << "byte " << at;
      ASSERT_TRUE(*back == runBytes(damaged, allRuns(damaged))) << "byte " << at;
    }
  }
  EXPECT_GT(kept, 0u);
}

// A damaged form fails to join or joins to other bytes (which the body's
// checksum then refuses); a cut one always fails.
TEST(HighRatioFieldsTest, DamagedFormsNeverJoinSilently) {
  if (sampleFiles("r12").empty()) QOR_SAMPLES_MISSING();
  Scratch s;
  const std::vector<uint8_t> library = oneDrawingLibrary(s, {"-ex", "-q4"});
  const std::vector<uint8_t> form = splitAll(library);
  ASSERT_FALSE(form.empty());
  const std::vector<uint8_t> runs = runBytes(library, allRuns(library));
  for (size_t cut : {size_t(0), size_t(1), size_t(12), form.size() / 2, form.size() - 1})
    EXPECT_FALSE(joined(std::span<const uint8_t>(form).first(cut)).has_value()) << "cut at " << cut;
  std::vector<uint8_t> longer = form;
  longer.push_back(0);
  EXPECT_FALSE(joined(longer).has_value());
  for (size_t at = 0; at < form.size(); at += 1 + form.size() / 211) {
    std::vector<uint8_t> damaged = form;
    damaged[at] ^= 0x5A;
    std::optional<std::vector<uint8_t>> back = joined(damaged);
    if (back && *back != runs) {
      EXPECT_NE(hrCrc32(*back), hrCrc32(runs)) << "byte " << at;
    }
  }
}

// Drawings added to a high-ratio library in a later run are taken apart in
// their own segment, and every drawing comes back as the present format
// gives it after the same two runs.
TEST(HighRatioFieldsTest, LaterSegmentsTakeTheirDrawingsApart) {
  const std::vector<std::string> drawings = sampleFiles("r12");
  if (drawings.size() < 2) QOR_SAMPLES_MISSING();
  Scratch s;
  fs::copy_file(drawings[0], s / "FIRST.DWG");
  fs::copy_file(drawings[1], s / "SECOND.DWG");
  for (const char* lib : {"HR", "OLD"}) {
    std::vector<std::string> args = {lib, "FIRST.DWG"};
    if (std::string(lib) == "HR") args.push_back("-eh");
    ASSERT_EQ(run(s, "qorpak", args).status, 0);
    RunResult added = run(s, "qorpak", {lib, "-a", "SECOND.DWG"});
    ASSERT_EQ(added.status, 0) << describe(added);
  }
  Result<std::vector<uint8_t>> file = readWholeFile((s / "HR.QOR").string());
  ASSERT_TRUE(file.isOk());
  Result<HrIndex> index = readHighRatioIndex(file.value());
  ASSERT_TRUE(index.isOk());
  ASSERT_EQ(index.value().segments.size(), 2u);
  for (const HrSegment& segment : index.value().segments) {
    EXPECT_EQ(segment.form, kSegmentFieldStreams);
    EXPECT_NE(segment.storedLength, segment.unpackedLength());
  }
  ASSERT_EQ(run(s, "qorunpak", {"HR", "A\\"}).status, 0);
  ASSERT_EQ(run(s, "qorunpak", {"OLD", "B\\"}).status, 0);
  for (const char* name : {"FIRST.DWG", "SECOND.DWG"})
    EXPECT_TRUE(readAll(s / "A" / name) == readAll(s / "B" / name)) << name;
}
