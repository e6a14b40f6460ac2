#include "highratio/hr_format.h"

#include <lzma.h>

#include <cstring>

#include "dwgkit/byte_reader.h"

namespace {

const std::string kCorrupted = "\nCorrupted library file.";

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
  const uint64_t low = p.u32();
  return low | uint64_t(p.u32()) << 32;
}

// A segment's own fields are consistent with each other and with the file.
bool segmentFits(const HrSegment& s, uint64_t fileLength) {
  if (s.fileOffset < kHighRatioSignatureLength || s.fileOffset > fileLength ||
      s.packedLength > fileLength - s.fileOffset)
    return false;
  const uint64_t after = uint64_t(s.keptLength) + s.bodyLength;
  if (after > UINT32_MAX) return false;
  for (const HrPatch& p : s.patches)
    if (uint64_t(p.offset) + p.bytes.size() > after) return false;
  // Runs ascending inside the body; with the frame they make up the body.
  uint64_t at = s.keptLength, held = 0;
  for (const HrRun& r : s.runs) {
    if (r.length == 0 || r.offset < at || uint64_t(r.offset) + r.length > after) return false;
    at = uint64_t(r.offset) + r.length;
    held += r.length;
  }
  return !s.split || held + s.frame.size() == s.bodyLength;
}

}  // namespace

uint32_t hrCrc32(std::span<const uint8_t> bytes, uint32_t crc) {
  return lzma_crc32(bytes.data(), bytes.size(), crc);
}

bool isHighRatioSignature(std::span<const uint8_t> head) {
  return head.size() >= 5 && std::memcmp(head.data(), kHighRatioSignature, 5) == 0;
}

std::vector<uint8_t> serializeIndex(const HrIndex& index) {
  Writer w;
  w.u32(kHighRatioIndexFormat);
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

Result<HrIndex> parseIndex(std::span<const uint8_t> body, uint64_t fileLength) {
  ByteReader p(body);
  HrIndex index;
  const uint32_t format = p.u32();
  if (format != kHighRatioIndexFormat && format != kHighRatioIndexFormatNoRuns &&
      format != kHighRatioIndexFormatNoChecks)
    return Status::error(kCorrupted);
  const uint32_t count = p.u32();
  index.libraryLength = p.u32();
  index.libraryCrc = p.u32();
  // Every segment takes at least 36 bytes of the index.
  if (!p.ok() || count == 0 || count > body.size() / 36) return Status::error(kCorrupted);
  for (uint32_t i = 0; i < count && p.ok(); ++i) {
    HrSegment s;
    s.fileOffset = u64Of(p);
    s.packedLength = p.u32();
    s.packedCrc = p.u32();
    s.keptLength = p.u32();
    s.bodyLength = p.u32();
    s.bodyCrc = p.u32();
    if (format == kHighRatioIndexFormat) {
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
  if (!p.ok() || !p.remaining() == 0) return Status::error(kCorrupted);
  return index;
}

std::vector<uint8_t> serializeTrailer(const HrTrailer& trailer) {
  Writer w;
  w.bytes({reinterpret_cast<const uint8_t*>(kHighRatioTrailerMagic), 4});
  w.u64(trailer.indexOffset);
  w.u32(trailer.indexLength);
  w.u32(trailer.indexBodyLength);
  w.u32(trailer.indexCrc);
  std::vector<uint8_t> out = w.take();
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
  if (std::memcmp(magic.data(), kHighRatioTrailerMagic, 4) != 0 || crc != hrCrc32(fileTail.first(24)))
    return Status::error(kCorrupted);
  const uint64_t end = fileLength - kHighRatioTrailerLength;
  if (t.indexOffset < kHighRatioSignatureLength || t.indexOffset > end || t.indexLength != end - t.indexOffset ||
      t.indexBodyLength > (256u << 20))
    return Status::error(kCorrupted);
  return t;
}
