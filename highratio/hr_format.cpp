/*
 * Turns an HrIndex and an HrTrailer into bytes and back, checking what it reads before handing it
 * on. The trailer is parsed from the end of the file and gives the place, length and CRC of the
 * index; the index body then lists the segments and the member checks. serializeIndex picks one of
 * two layouts by format number, and parseIndex picks its reader by the u32 that opens the body. In
 * both readers a segment must pass segmentFits before it joins the index. The compact layout drops
 * fields that its reader rebuilds from running totals, so its writer and reader must change
 * together.
 */
#include "highratio/hr_format.h"

#include <lzma.h>

#include <cstring>

#include "dwgkit/byte_reader.h"
#include "highratio/hr_frame_columns.h"
#include "highratio/hr_varint.h"

namespace {

// Every failed check in the parsers returns this one message, so a caller cannot tell which field
// was bad.
const std::string kCorrupted = "\nCorrupted library file.";

// Collects fixed-width fields, low byte first whatever the machine's byte order: u16(0x0102)
// appends 02 01. take() moves the buffer out, so it is the last call on a writer.
class Writer {
 public:
  void u8(uint8_t v) { out_.push_back(v); }
  void u16(uint16_t v) { put(v, 2); }
  void u32(uint32_t v) { put(v, 4); }
  void u64(uint64_t v) { put(v, 8); }
  void bytes(std::span<const uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
  std::vector<uint8_t> take() { return std::move(out_); }

 private:
  void put(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out_.push_back(uint8_t(v >> (8 * i)));
  }
  std::vector<uint8_t> out_;
};

// A u64 field (dwgkit/byte_reader.h reads up to 32 bits at a time).
uint64_t u64Of(ByteReader& p) {
  // The low half is read in a statement of its own because the operands of | have no fixed order
  // of evaluation; two reads in one expression could swap the halves.
  const uint64_t low = p.u32();
  return low | uint64_t(p.u32()) << 32;
}

// A segment's own fields are consistent with each other and with the file.
bool segmentFits(const HrSegment& s, uint64_t fileLength) {
  // The offset is compared with fileLength first, so the subtraction that follows cannot wrap
  // below zero.
  if (s.fileOffset < kHighRatioSignatureLength || s.fileOffset > fileLength ||
      s.packedLength > fileLength - s.fileOffset)
    return false;
  // Summed in 64 bits, since two u32 lengths can exceed 32 bits; offsets in the library are u32,
  // so a larger result is refused.
  const uint64_t after = uint64_t(s.keptLength) + s.bodyLength;
  if (after > UINT32_MAX) return false;
  for (const HrPatch& p : s.patches)
    if (uint64_t(p.offset) + p.bytes.size() > after) return false;
  // Runs ascending inside the body; with the frame they make up the body.
  uint64_t at = s.keptLength, held = 0;
  // With keptLength 100 and bodyLength 50, a run of 30 bytes at 110 moves `at` to 140 and leaves
  // 20 bytes for the frame. A next run at 130 would overlap the first and is refused, as is an
  // empty run.
  for (const HrRun& r : s.runs) {
    if (r.length == 0 || r.offset < at || uint64_t(r.offset) + r.length > after) return false;
    at = uint64_t(r.offset) + r.length;
    held += r.length;
  }
  // A segment that is not split has no division of its body to check, so the sum applies to split
  // ones only.
  return !s.split || held + s.frame.size() == s.bodyLength;
}

}  // namespace

// Passing the result for one piece as `crc` with the next piece gives the checksum of both
// together, so long data need not be held at once.
uint32_t hrCrc32(std::span<const uint8_t> bytes, uint32_t crc) {
  return lzma_crc32(bytes.data(), bytes.size(), crc);
}

// A head shorter than five bytes is no match, and the size test keeps memcmp inside the span.
bool isHighRatioSignature(std::span<const uint8_t> head) {
  return head.size() >= 5 && std::memcmp(head.data(), kHighRatioSignature, 5) == 0;
}

namespace {

// Writes every field at full width, including the file offsets, member names and record offsets
// that compactIndex leaves out. There is no mark for an unsplit segment: parseIndex sets split on
// each one, so runs and frame must add up to bodyLength for the result to parse.
std::vector<uint8_t> plainIndex(const HrIndex& index) {
  Writer w;
  w.u32(kHighRatioIndexFormatPlainFrames);
  w.u32(uint32_t(index.segments.size()));
  w.u32(index.libraryLength);
  w.u32(index.libraryCrc);
  for (const HrSegment& s : index.segments) {
    w.u64(s.fileOffset);
    w.u32(s.packedLength);
    w.u32(s.packedCrc);
    w.u32(s.keptLength);
    w.u32(s.bodyLength);
    w.u32(s.bodyCrc);
    w.u32(uint32_t(s.runs.size()));
    for (const HrRun& r : s.runs) {
      w.u32(r.offset);
      w.u32(r.length);
    }
    w.u32(uint32_t(s.frame.size()));
    w.bytes(s.frame);
    w.u8(s.form);
    w.u32(s.storedLength);
    w.u32(uint32_t(s.patches.size()));
    for (const HrPatch& p : s.patches) {
      w.u32(p.offset);
      // The length field has 16 bits, so a patch may hold at most 65535 bytes; a longer one would
      // be cut in the count but not in the bytes. Member names have the same bound at 255.
      w.u16(uint16_t(p.bytes.size()));
      w.bytes(p.bytes);
    }
    w.u32(uint32_t(s.members.size()));
    for (const std::string& name : s.members) {
      w.u8(uint8_t(name.size()));
      w.bytes({reinterpret_cast<const uint8_t*>(name.data()), name.size()});
    }
  }
  w.u32(uint32_t(index.checks.size()));
  for (const HrMemberCheck& c : index.checks) {
    w.u32(c.recordOffset);
    w.u32(c.crc);
  }
  return w.take();
}

void putFrame(std::vector<uint8_t>& out, const HrSegment& s, uint8_t layout) {
  // Form and storedLength are left out here as well, and readFrame returns at the same point.
  if (!s.split) {
    out.push_back(kFrameNotSplit);
    return;
  }
  const std::vector<uint8_t> columns = frameColumns(s, layout);
  // An empty result from frameColumns means the plain coding is used, so the coding can differ
  // from segment to segment.
  if (!columns.empty()) {
    out.push_back(kFrameColumns);
    putVarint(out, columns.size());
    out.insert(out.end(), columns.begin(), columns.end());
  } else {
    out.push_back(kFramePlain);
    putVarint(out, s.runs.size());
    uint64_t end = s.keptLength;
    for (const HrRun& r : s.runs) {
      // Each offset is stored as its distance from the end of the run before, starting at
      // keptLength. With 100 bytes kept, runs of 30 at 120 and of 10 at 155 store the distances 20
      // and 5.
      putVarint(out, zigzag(int64_t(r.offset) - int64_t(end)));
      putVarint(out, r.length);
      end = uint64_t(r.offset) + r.length;
    }
    putVarint(out, s.frame.size());
    out.insert(out.end(), s.frame.begin(), s.frame.end());
  }
  out.push_back(s.form);
  // For kSegmentRuns the length is not written, because readFrame takes it from unpackedLength().
  if (s.form != kSegmentRuns) putVarint(out, s.storedLength);
}

std::vector<uint8_t> compactIndex(const HrIndex& index) {
  std::vector<uint8_t> out;
  auto u32 = [&out](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
  };
  u32(kHighRatioIndexFormat);
  putVarint(out, index.segments.size());
  putVarint(out, index.libraryLength);
  u32(index.libraryCrc);
  uint64_t end = 0;  // the library's length after the segment before
  for (const HrSegment& s : index.segments) {
    putVarint(out, s.packedLength);
    u32(s.packedCrc);
    // Stores how many bytes of the library so far the segment drops: after 1000 bytes, a
    // keptLength of 990 gives 10. Zigzag coding lets the difference be negative too.
    putVarint(out, zigzag(int64_t(end) - int64_t(s.keptLength)));
    putVarint(out, s.bodyLength);
    u32(s.bodyCrc);
    putFrame(out, s, index.frameLayout);
    putVarint(out, s.patches.size());
    uint64_t at = 0;
    for (const HrPatch& p : s.patches) {
      // Distances are signed, so patches need not be in ascending order.
      putVarint(out, zigzag(int64_t(p.offset) - int64_t(at)));
      putVarint(out, p.bytes.size());
      out.insert(out.end(), p.bytes.begin(), p.bytes.end());
      at = uint64_t(p.offset) + p.bytes.size();
    }
    end = uint64_t(s.keptLength) + s.bodyLength;
  }
  putVarint(out, index.checks.size());
  // Only the CRCs are stored, so their order is all that ties them to members.
  for (const HrMemberCheck& c : index.checks) u32(c.crc);
  return out;
}

// The frame, runs and form of a segment of index format 5.
bool readFrame(VarintReader& p, HrSegment& s, uint8_t& layout) {
  const uint8_t coding = p.u8();
  if (coding == kFrameNotSplit) return p.ok();
  s.split = true;
  if (coding == kFrameColumns) {
    std::span<const uint8_t> columns = p.bytes(p.varint());
    if (!joinFrameColumns(columns, s)) return false;
    // The layout is the first byte of the columns. All segments share one frameLayout in the
    // index, so the last segment coded as columns decides it.
    layout = columns[0];
  } else if (coding == kFramePlain) {
    const uint64_t runs = p.varint();
    uint64_t end = s.keptLength;
    for (uint64_t k = 0; k < runs && p.ok(); ++k) {
      const int64_t at = int64_t(end) + unzigzag(p.varint());
      const uint32_t length = p.v32();
      // A valid run holds at least one byte, so there cannot be more runs than body bytes; this
      // bounds the list before segmentFits sees it.
      if (at < 0 || at > int64_t(UINT32_MAX) || s.runs.size() > s.bodyLength) return false;
      s.runs.push_back({uint32_t(at), length});
      end = uint64_t(at) + length;
    }
    std::span<const uint8_t> frame = p.bytes(p.varint());
    s.frame.assign(frame.begin(), frame.end());
  } else {
    return false;
  }
  s.form = p.u8();
  s.storedLength = s.form == kSegmentRuns ? s.unpackedLength() : p.v32();
  // An unknown form is refused, and so is a stored length above 256 MiB.
  return p.ok() && s.form <= kSegmentFieldStreams && s.storedLength <= (256u << 20);
}

Result<HrIndex> parseCompactIndex(std::span<const uint8_t> body, uint64_t fileLength) {
  VarintReader p(body);
  HrIndex index;
  // Tells users of the index that the checks carry no record offsets; each recordOffset below is
  // set to 0.
  index.groupedChecks = true;
  // Steps over the format number, which parseIndex has already read from the same body.
  p.u32();
  const uint64_t count = p.varint();
  index.libraryLength = p.v32();
  index.libraryCrc = p.u32();
  // Every segment takes at least 12 bytes of the index.
  if (!p.ok() || count == 0 || count > body.size() / 12) return Status::error(kCorrupted);
  // File offsets are not stored: the first segment starts right after the signature and each next
  // one where the packed bytes before it end, so segments must lie in the file without gaps.
  uint64_t fileOffset = kHighRatioSignatureLength, end = 0;
  for (uint64_t i = 0; i < count; ++i) {
    HrSegment s;
    s.fileOffset = fileOffset;
    s.packedLength = p.v32();
    s.packedCrc = p.u32();
    // Kept signed and 64 bits wide so that a damaged difference shows up as out of range instead
    // of wrapping into a plausible length.
    const int64_t kept = int64_t(end) - unzigzag(p.varint());
    s.bodyLength = p.v32();
    s.bodyCrc = p.u32();
    if (!p.ok() || kept < 0 || kept > int64_t(UINT32_MAX)) return Status::error(kCorrupted);
    s.keptLength = uint32_t(kept);
    if (!readFrame(p, s, index.frameLayout)) return Status::error(kCorrupted);
    const uint64_t patches = p.varint();
    uint64_t at = 0;
    for (uint64_t k = 0; k < patches && p.ok(); ++k) {
      const int64_t offset = int64_t(at) + unzigzag(p.varint());
      std::span<const uint8_t> b = p.bytes(p.varint());
      if (offset < 0 || offset > int64_t(UINT32_MAX) || b.size() > 0xFFFF) return Status::error(kCorrupted);
      s.patches.push_back({uint32_t(offset), std::vector<uint8_t>(b.begin(), b.end())});
      at = uint64_t(offset) + b.size();
    }
    if (!p.ok() || !segmentFits(s, fileLength)) return Status::error(kCorrupted);
    fileOffset = s.fileOffset + s.packedLength;
    end = uint64_t(s.keptLength) + s.bodyLength;
    index.segments.push_back(std::move(s));
  }
  const uint64_t checks = p.varint();
  if (!p.ok() || checks > body.size() / 4) return Status::error(kCorrupted);
  for (uint64_t k = 0; k < checks; ++k) index.checks.push_back({0, p.u32()});
  if (!p.ok() || !p.atEnd()) return Status::error(kCorrupted);
  return index;
}

}  // namespace

std::vector<uint8_t> serializeIndex(const HrIndex& index, uint32_t format) {
  return format == kHighRatioIndexFormatPlainFrames ? plainIndex(index) : compactIndex(index);
}

Result<HrIndex> parseIndex(std::span<const uint8_t> body, uint64_t fileLength) {
  ByteReader p(body);
  HrIndex index;
  const uint32_t format = p.u32();
  if (format == kHighRatioIndexFormat) return parseCompactIndex(body, fileLength);
  if (format != kHighRatioIndexFormatPlainFrames && format != kHighRatioIndexFormatNoRuns &&
      format != kHighRatioIndexFormatNoChecks)
    return Status::error(kCorrupted);
  const uint32_t count = p.u32();
  index.libraryLength = p.u32();
  index.libraryCrc = p.u32();
  // Every segment takes at least 36 bytes of the index.
  if (!p.ok() || count == 0 || count > body.size() / 36) return Status::error(kCorrupted);
  // The 36 bytes are 8 for the file offset, 20 for five u32 fields and 4 each for the patch and
  // member counts.
  for (uint32_t i = 0; i < count && p.ok(); ++i) {
    HrSegment s;
    s.fileOffset = u64Of(p);
    s.packedLength = p.u32();
    s.packedCrc = p.u32();
    s.keptLength = p.u32();
    s.bodyLength = p.u32();
    s.bodyCrc = p.u32();
    // The other two formats go straight on to the patches, and their segments stay unsplit.
    if (format == kHighRatioIndexFormatPlainFrames) {
      s.split = true;
      const uint32_t runs = p.u32();
      if (runs > body.size() / 8) return Status::error(kCorrupted);
      for (uint32_t k = 0; k < runs && p.ok(); ++k) {
        HrRun r;
        r.offset = p.u32();
        r.length = p.u32();
        s.runs.push_back(r);
      }
      std::span<const uint8_t> frame = p.bytes(p.u32());
      s.frame.assign(frame.begin(), frame.end());
      s.form = p.u8();
      s.storedLength = p.u32();
      if (s.form > kSegmentFieldStreams || (s.form == kSegmentRuns && s.storedLength != s.unpackedLength()) ||
          s.storedLength > (256u << 20))
        return Status::error(kCorrupted);
    }
    const uint32_t patches = p.u32();
    for (uint32_t k = 0; k < patches && p.ok(); ++k) {
      HrPatch patch;
      patch.offset = p.u32();
      std::span<const uint8_t> b = p.bytes(p.u16());
      patch.bytes.assign(b.begin(), b.end());
      s.patches.push_back(std::move(patch));
    }
    const uint32_t members = p.u32();
    for (uint32_t k = 0; k < members && p.ok(); ++k) {
      std::span<const uint8_t> b = p.bytes(p.u8());
      s.members.emplace_back(b.begin(), b.end());
    }
    if (!p.ok() || !segmentFits(s, fileLength)) return Status::error(kCorrupted);
    index.segments.push_back(std::move(s));
  }
  if (format != kHighRatioIndexFormatNoChecks) {
    const uint32_t checks = p.u32();
    if (!p.ok() || checks > body.size() / 8) return Status::error(kCorrupted);
    for (uint32_t k = 0; k < checks && p.ok(); ++k) {
      HrMemberCheck c;
      c.recordOffset = p.u32();
      c.crc = p.u32();
      if (c.recordOffset >= index.libraryLength) return Status::error(kCorrupted);
      index.checks.push_back(c);
    }
  }
  // The second test is true when bytes are left over, so the body must end exactly at its last
  // field.
  if (!p.ok() || !p.remaining() == 0) return Status::error(kCorrupted);
  return index;
}

std::vector<uint8_t> serializeTrailer(const HrTrailer& trailer) {
  Writer w;
  // The magic is the only place where rawIndex is recorded.
  w.bytes({reinterpret_cast<const uint8_t*>(trailer.rawIndex ? kHighRatioRawTrailerMagic : kHighRatioTrailerMagic), 4});
  w.u64(trailer.indexOffset);
  w.u32(trailer.indexLength);
  w.u32(trailer.indexBodyLength);
  w.u32(trailer.indexCrc);
  std::vector<uint8_t> out = w.take();
  // Covers the 24 bytes before it, magic included, which is the range parseTrailer checks.
  const uint32_t crc = hrCrc32(out);
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(crc >> (8 * i)));
  return out;
}

Result<HrTrailer> parseTrailer(std::span<const uint8_t> fileTail, uint64_t fileLength) {
  if (fileTail.size() != kHighRatioTrailerLength) return Status::error(kCorrupted);
  ByteReader p(fileTail);
  std::span<const uint8_t> magic = p.bytes(4);
  HrTrailer t;
  t.indexOffset = u64Of(p);
  t.indexLength = p.u32();
  t.indexBodyLength = p.u32();
  t.indexCrc = p.u32();
  const uint32_t crc = p.u32();
  t.rawIndex = std::memcmp(magic.data(), kHighRatioRawTrailerMagic, 4) == 0;
  if ((!t.rawIndex && std::memcmp(magic.data(), kHighRatioTrailerMagic, 4) != 0) || crc != hrCrc32(fileTail.first(24)))
    return Status::error(kCorrupted);
  const uint64_t end = fileLength - kHighRatioTrailerLength;
  // The index must fill the space up to the trailer exactly: in a 1000-byte file with a 28-byte
  // trailer, an index at 900 must be 72 bytes long.
  if (t.indexOffset < kHighRatioSignatureLength || t.indexOffset > end || t.indexLength != end - t.indexOffset ||
      t.indexBodyLength > (256u << 20))
    return Status::error(kCorrupted);
  return t;
}
