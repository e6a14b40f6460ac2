// Variable-length integers of the high-ratio index: LEB128 (seven bits a
// byte, low first, the high bit set on every byte but the last), at most ten
// bytes for 64 bits; signed values zigzag-coded (0, -1, 1, -2 ... as 0, 1,
// 2, 3 ...). The reader, like ByteReader, fails for good on a read past the
// end or an overlong value, and then yields zeros.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

inline void putVarint(std::vector<uint8_t>& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(uint8_t(v | 0x80));
    v >>= 7;
  }
  out.push_back(uint8_t(v));
}

inline uint64_t zigzag(int64_t v) { return v < 0 ? ~(uint64_t(v) << 1) : uint64_t(v) << 1; }
inline int64_t unzigzag(uint64_t v) { return (v & 1) ? -int64_t(v >> 1) - 1 : int64_t(v >> 1); }

class VarintReader {
 public:
  VarintReader() = default;
  explicit VarintReader(std::span<const uint8_t> data) : data_(data) {}
  bool ok() const { return ok_; }
  bool atEnd() const { return pos_ == data_.size(); }
  void fail() {
    ok_ = false;
    pos_ = data_.size();
  }
  uint64_t varint() {
    uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (pos_ == data_.size()) break;
      const uint8_t b = data_[pos_++];
      v |= uint64_t(b & 0x7F) << shift;
      if (!(b & 0x80)) return v;
    }
    fail();
    return 0;
  }
  // A varint that must fit 32 bits.
  uint32_t v32() {
    const uint64_t v = varint();
    if (v > UINT32_MAX) fail();
    return ok_ ? uint32_t(v) : 0;
  }
  uint8_t u8() {
    if (pos_ == data_.size()) return fail(), 0;
    return data_[pos_++];
  }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(u8()) << (8 * i);
    return ok_ ? v : 0;
  }
  std::span<const uint8_t> bytes(uint64_t n) {
    if (n > data_.size() - pos_) return fail(), std::span<const uint8_t>();
    std::span<const uint8_t> b = data_.subspan(pos_, size_t(n));
    pos_ += size_t(n);
    return b;
  }

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
  bool ok_ = true;
};
