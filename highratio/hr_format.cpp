#include "highratio/hr_format.h"

#include <lzma.h>

#include <cstring>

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

// Reads fields from a span; once a read reaches past the end every later
// read gives 0 and ok() stays false.
class Parser {
 public:
  explicit Parser(std::span<const uint8_t> data) : data_(data) {}
  uint8_t u8() { return uint8_t(get(1)); }
  uint16_t u16() { return uint16_t(get(2)); }
  uint32_t u32() { return uint32_t(get(4)); }
  uint64_t u64() { return get(8); }
  std::span<const uint8_t> bytes(size_t n) {
    if (!ok_ || data_.size() - pos_ < n) {
      ok_ = false;
      return {};
    }
    auto s = data_.subspan(pos_, n);
    pos_ += n;
    return s;
  }
  bool ok() const { return ok_; }
  bool atEnd() const { return pos_ == data_.size(); }

 private:
  uint64_t get(int n) {
    std::span<const uint8_t> b = bytes(size_t(n));
    uint64_t v = 0;
    for (size_t i = 0; i < b.size(); ++i) v |= uint64_t(b[i]) << (8 * i);
    return v;
  }
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// A segment's own fields are consistent with each other and with the file.
bool segmentFits(const HrSegment& s, uint64_t fileLength) {
  if (s.fileOffset < kHighRatioSignatureLength || s.fileOffset > fileLength ||
      s.packedLength > fileLength - s.fileOffset)
    return false;
  const uint64_t after = uint64_t(s.keptLength) + s.bodyLength;
  if (after > UINT32_MAX) return false;
  for (const HrPatch& p : s.patches)
    if (uint64_t(p.offset) + p.bytes.size() > after) return false;
  return true;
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
  Parser p(body);
  HrIndex index;
  const uint32_t format = p.u32();
  if (format != kHighRatioIndexFormat && format != kHighRatioIndexFormatNoForms &&
      format != kHighRatioIndexFormatNoChecks)
    return Status::error(kCorrupted);
  const uint32_t count = p.u32();
  index.libraryLength = p.u32();
  index.libraryCrc = p.u32();
  // Every segment takes at least 36 bytes of the index.
  if (!p.ok() || count == 0 || count > body.size() / 36) return Status::error(kCorrupted);
  for (uint32_t i = 0; i < count && p.ok(); ++i) {
    HrSegment s;
    s.fileOffset = p.u64();
    s.packedLength = p.u32();
    s.packedCrc = p.u32();
    s.keptLength = p.u32();
    s.bodyLength = p.u32();
    s.bodyCrc = p.u32();
    s.storedLength = s.bodyLength;
    if (format >= kHighRatioIndexFormat) {
      s.form = p.u8();
      s.storedLength = p.u32();
      if (s.form > kSegmentFieldStreams || (s.form == kSegmentBody && s.storedLength != s.bodyLength) ||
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
  if (format >= kHighRatioIndexFormatNoForms) {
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
  if (!p.ok() || !p.atEnd()) return Status::error(kCorrupted);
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
  Parser p(fileTail);
  std::span<const uint8_t> magic = p.bytes(4);
  HrTrailer t;
  t.indexOffset = p.u64();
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
