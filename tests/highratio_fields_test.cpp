// The field-stream form of high-ratio segments: taking the drawing records and
// the prototype drawings of a library's member streams apart and joining them
// again gives the streams' contents back byte for byte, on every sample
// drawing under every encoding, and bytes that do not parse stay as they
// are, never joined into other bytes.
#include <gtest/gtest.h>

#include "dwgkit/byte_reader.h"
#include "highratio/hr_field_streams.h"
#include "highratio/hr_library.h"
#include "highratio/hr_proto_streams.h"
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

size_t membersNamed(std::span<const uint8_t> library, const char* suffix) {
  size_t n = 0;
  for (const HrMemberRecord& r : memberRecords(library)) n += r.name.ends_with(suffix);
  return n;
}

// The number of members of a kind (0 drawing records, 1 prototypes) the form
// took apart: the u32 after the 9-byte head counts them, one kind byte each
// follows.
size_t membersTakenApart(std::span<const uint8_t> form, uint8_t kind = 0) {
  if (form.size() < 13) return 0;
  const uint32_t n = getU32(form.data() + 9);
  if (form.size() - 13 < n) return 0;
  return size_t(std::count(form.begin() + 13, form.begin() + 13 + n, kind));
}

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

// A one-drawing high-ratio library (the first drawing of a sample folder)
// and the library it holds.
std::vector<uint8_t> oneDrawingLibrary(const Scratch& s, const std::vector<std::string>& options,
                                       const std::string& folder = "r12") {
  const std::vector<std::string> drawings = sampleFiles(folder);
  if (drawings.empty()) return {};
  fs::copy_file(drawings.front(), s / "ONE.DWG");
  std::vector<std::string> args = {"ONE", "-eh", "ONE.DWG"};
  args.insert(args.end(), options.begin(), options.end());
  RunResult r = run(s, "qorpak", args);
  EXPECT_EQ(r.status, 0) << describe(r);
  return heldLibrary(s / "ONE.QOR");
}

// The file bytes of a member of a library whose streams are stored chunks.
std::vector<uint8_t> prototypeOf(std::span<const uint8_t> library, const HrMemberRecord& r) {
  if (r.streamAt == 0) return {};
  std::span<const uint8_t> stream = library.subspan(r.streamAt + 4, getU32(library.data() + r.streamAt));
  std::vector<uint8_t> out;
  while (stream.size() >= kChunkHeaderSize) {
    const uint16_t n = getU16(stream.data());
    out.insert(out.end(), stream.begin() + kChunkHeaderSize, stream.begin() + kChunkHeaderSize + n);
    stream = stream.subspan(kChunkHeaderSize + n);
  }
  return out;
}

// The file bytes of the first prototype member ("_DWG") of a library.
std::vector<uint8_t> firstPrototype(std::span<const uint8_t> library) {
  for (const HrMemberRecord& r : memberRecords(library))
    if (r.name.ends_with(kSuffixPrototype)) return prototypeOf(library, r);
  return {};
}

// The prototypes joined back from the streams of `split`, given their
// lengths; nothing when the join fails or leaves bytes over.
std::optional<std::vector<std::vector<uint8_t>>> joinPrototypes(const ProtoStreams& streams,
                                                                 std::span<const uint16_t> headerLengths,
                                                                 const std::vector<size_t>& lengths) {
  ProtoStreamSpans spans;
  for (size_t k = 0; k < streams.size(); ++k) spans[k] = streams[k];
  ProtoJoiner joiner;
  if (!joiner.begin(headerLengths, spans)) return std::nullopt;
  std::vector<std::vector<uint8_t>> out;
  for (size_t n : lengths) {
    std::optional<std::vector<uint8_t>> next = joiner.next(uint32_t(n));
    if (!next) return std::nullopt;
    out.push_back(std::move(*next));
  }
  if (!joiner.allUsed()) return std::nullopt;
  return out;
}

// A form of drawing records alone written as format 1 wrote it: each
// member's offset, lengths and record types together, no prototype part.
std::vector<uint8_t> asFormatOne(std::span<const uint8_t> form) {
  ByteReader in(form);
  std::vector<uint8_t> out{1};
  in.u8();
  const std::span<const uint8_t> properties = in.bytes(8);
  out.insert(out.end(), properties.begin(), properties.end());
  const uint32_t n = in.u32();
  in.skip(n);  // the kinds: drawing records
  std::vector<uint32_t> gaps(n), lengths(n), chunks(n);
  for (uint32_t& v : gaps) v = in.u32();
  for (uint32_t& v : lengths) v = in.u32();
  for (uint32_t& v : chunks) v = in.u32();
  uint8_t word[4];
  const auto put32 = [&](uint32_t v) { putU32(word, v), out.insert(out.end(), word, word + 4); };
  const auto put16 = [&](uint16_t v) { putU16(word, v), out.insert(out.end(), word, word + 2); };
  put32(n);
  uint64_t end = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint16_t chunk = uint16_t(lengths[i] - chunks[i]);
    put32(uint32_t(end + gaps[i]));
    put32(lengths[i]);
    put16(chunk);
    const uint16_t count = in.u16();
    put16(count);
    const std::span<const uint8_t> types = in.bytes(count);
    out.insert(out.end(), types.begin(), types.end());
    end += gaps[i] + lengths[i] + (chunk ? (lengths[i] + chunk - 1) / chunk * kChunkHeaderSize : 0);
  }
  const uint32_t rest = in.u32();
  const uint16_t used = in.u16();
  put32(rest);
  put16(used);
  const std::span<const uint8_t> table = in.bytes(size_t(used) * 6);
  out.insert(out.end(), table.begin(), table.end());
  const std::span<const uint8_t> data = in.bytes(in.remaining());
  out.insert(out.end(), data.begin(), data.end());
  EXPECT_TRUE(in.ok());
  return out;
}

}  // namespace

// Under each encoding the library of every sample drawing is written with
// its drawing members and prototypes taken apart (all of them, where the
// library keeps each drawing's records in its member), and the form joins
// back to exactly the library the present reader reads.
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
    EXPECT_EQ(membersNamed(library, kSuffixEntities), drawings);
    EXPECT_EQ(membersTakenApart(form, 1), membersNamed(library, kSuffixPrototype));
    if (options.empty()) {
      EXPECT_EQ(membersNamed(library, kSuffixPrototype), drawings);
    }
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

// A prototype as the writer lays it out costs little beyond its own values:
// the section addresses, the header's and the entries' CRCs, the sentinels
// and the auxiliary header are derived, so their coded bytes are zero (the
// entity section's length and the room a table keeps beyond its entries
// are the drawing's own: a prototype without such room has no other byte
// that is not zero).
TEST(HighRatioFieldsTest, PrototypeLayoutOfTheWriterIsDerived) {
  if (sampleFiles().empty()) QOR_SAMPLES_MISSING();
  for (const char* folder : {"r12", "r10", "r2.6"}) {
    SCOPED_TRACE(folder);
    if (sampleFiles(folder).empty()) continue;
    Scratch s;
    fs::create_directories(s / "IN");
    size_t n = 0;
    for (const std::string& f : sampleFiles(folder)) fs::copy_file(f, s / "IN" / ("D" + std::to_string(n++) + ".DWG"));
    ASSERT_EQ(run(s, "qorpak", {"../L", "-eh", "*.DWG"}, "", s / "IN").status, 0);
    const std::vector<uint8_t> library = heldLibrary(s / "L.QOR");
    size_t prototypes = 0, withoutOwnBytes = 0;
    for (const HrMemberRecord& r : memberRecords(library)) {
      if (!r.name.ends_with(kSuffixPrototype)) continue;
      SCOPED_TRACE(r.name);
      ProtoSplitter split;
      ASSERT_TRUE(split.add(prototypeOf(library, r)));
      ++prototypes;
      const ProtoStreams streams = split.streams();
      // Entities start, the block section, the extras and the first table's
      // address.
      ASSERT_EQ(split.codedHeaders().size(), 1u);
      const std::vector<uint8_t>& header = split.codedHeaders().front();
      ASSERT_GT(header.size(), 0x40u);
      for (size_t at : {size_t(0x14), size_t(0x1C), size_t(0x20), size_t(0x24), size_t(0x28), size_t(0x2C + 6)})
        EXPECT_EQ(getU32(header.data() + at), 0u) << "field " << at;
      const std::vector<uint8_t>& other = streams[kProtoOtherStream];
      withoutOwnBytes += std::all_of(other.begin(), other.end(), [](uint8_t b) { return b == 0; });
      if (std::string(folder) != "r12") continue;
      EXPECT_EQ(getU16(header.data() + header.size() - 2), 0) << "header CRC";
      const std::vector<uint8_t>& layers = streams[kProtoTableStreams + 1];
      ASSERT_GE(layers.size(), 2u);
      EXPECT_EQ(getU16(layers.data() + layers.size() - 2), 0) << "entry CRC";
      // Two sentinels around each of the entities, ten tables, the block
      // entities and the extras, and the auxiliary header.
      EXPECT_GE(size_t(std::count(other.begin(), other.end(), 0)), 13u * 2 * 16 + 170);
    }
    EXPECT_EQ(prototypes, n);
    EXPECT_GT(withoutOwnBytes, 0u);
  }
}

// Whatever the bytes, a prototype taken apart joins back to exactly them,
// alone and among others: damage anywhere (addresses, counts, checks,
// sentinels, entries), cut or longer files. What cannot be taken apart (no
// release, a header longer than the file) is refused and left to the rest.
TEST(HighRatioFieldsTest, PrototypesOfAnyBytesJoinBackExactly) {
  if (sampleFiles("r12").empty() || sampleFiles("r2.6").empty()) QOR_SAMPLES_MISSING();
  Scratch s;
  const std::vector<uint8_t> r12 = firstPrototype(oneDrawingLibrary(s, {}, "r12"));
  Scratch t;
  const std::vector<uint8_t> r26 = firstPrototype(oneDrawingLibrary(t, {}, "r2.6"));
  ASSERT_FALSE(r12.empty());
  ASSERT_FALSE(r26.empty());
  std::vector<std::vector<uint8_t>> variants = {r12, r26};
  for (const std::vector<uint8_t>* base : {&r12, &r26}) {
    for (size_t at = 6; at < base->size(); at += 1 + base->size() / 97)
      for (uint8_t flip : {uint8_t(0x01), uint8_t(0x80)}) {
        variants.push_back(*base);
        variants.back()[at] ^= flip;
      }
    for (size_t cut : {base->size() - 1, base->size() - 17, size_t(0x700)})
      if (cut < base->size()) variants.emplace_back(base->begin(), base->begin() + long(cut));
    variants.push_back(*base);
    variants.back().insert(variants.back().end(), {1, 2, 3});
  }
  ProtoSplitter split;
  std::vector<uint16_t> headerLengths;
  std::vector<size_t> lengths;
  std::vector<std::vector<uint8_t>> taken;
  for (const std::vector<uint8_t>& v : variants) {
    if (!split.add(v)) continue;
    taken.push_back(v);
    lengths.push_back(v.size());
  }
  EXPECT_GT(taken.size(), variants.size() / 2);
  std::optional<std::vector<std::vector<uint8_t>>> back = joinPrototypes(split.streams(), split.headerLengths(), lengths);
  ASSERT_TRUE(back.has_value());
  ASSERT_EQ(back->size(), taken.size());
  for (size_t i = 0; i < taken.size(); ++i) EXPECT_TRUE((*back)[i] == taken[i]) << "prototype " << i;

  std::vector<uint8_t> unknown = r12;
  unknown[5] = 'X';  // no release the kit knows
  std::vector<uint8_t> longHeader = r26;
  putU32(longHeader.data() + 0x14, uint32_t(r26.size() + 1));
  for (const std::vector<uint8_t>& refused : {unknown, longHeader, std::vector<uint8_t>(r12.begin(), r12.begin() + 0x20)}) {
    ProtoSplitter one;
    EXPECT_FALSE(one.add(refused));
    EXPECT_TRUE(one.headerLengths().empty());
  }

  // Streams one byte short, or one longer, never give the prototypes back.
  const ProtoStreams streams = split.streams();
  for (size_t k = 0; k < streams.size(); ++k) {
    if (streams[k].empty()) continue;
    ProtoStreams shorter = streams, longer = streams;
    shorter[k].pop_back();
    longer[k].push_back(0);
    EXPECT_FALSE(joinPrototypes(shorter, split.headerLengths(), lengths).has_value()) << "stream " << k;
    EXPECT_FALSE(joinPrototypes(longer, split.headerLengths(), lengths).has_value()) << "stream " << k;
  }
}

// A form of the format before the prototype part (drawing records only)
// still joins to the runs it was made of.
TEST(HighRatioFieldsTest, FormsOfTheEarlierFormatStillJoin) {
  if (sampleFiles("r12").empty()) QOR_SAMPLES_MISSING();
  Scratch s;
  const std::vector<uint8_t> library = oneDrawingLibrary(s, {"-ex", "-q4", "-khst"});
  const std::vector<uint8_t> form = splitAll(library);
  ASSERT_EQ(membersTakenApart(form), 1u);
  ASSERT_EQ(membersTakenApart(form, 1), 0u);
  std::optional<std::vector<uint8_t>> back = joined(asFormatOne(form));
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(*back == runBytes(library, allRuns(library)));
}
