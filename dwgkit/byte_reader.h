// Bounds-checked little-endian reading over a byte span. A read past the end
// yields zeros and leaves the reader failed (ok() false) for good, so a
// decoder can read a whole record and test once at the end.
#pragma once
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

class ByteReader {
 public:
  ByteReader() = default;
  explicit ByteReader(std::span<const uint8_t> data, size_t pos = 0) : data_(data), pos_(pos) {
    if (pos_ > data_.size()) fail();
  }

  bool ok() const { return ok_; }
  void fail() {
    ok_ = false;
    pos_ = data_.size();
  }
  size_t pos() const { return pos_; }
  size_t size() const { return data_.size(); }
  size_t remaining() const { return data_.size() - pos_; }
  std::span<const uint8_t> data() const { return data_; }

  // Moves to an absolute position; beyond the end fails.
  void seek(size_t pos) {
    if (pos > data_.size())
      fail();
    else
      pos_ = pos;
  }
  void skip(size_t n) {
    if (n > remaining())
      fail();
    else
      pos_ += n;
  }
  // Whether n more bytes can be read.
  bool has(size_t n) const { return ok_ && n <= remaining(); }

  uint8_t u8() {
    if (!has(1)) return fail(), 0;
    return data_[pos_++];
  }
  int8_t i8() { return static_cast<int8_t>(u8()); }
  uint16_t u16() {
    if (!has(2)) return fail(), 0;
    uint16_t v = static_cast<uint16_t>(data_[pos_] | data_[pos_ + 1] << 8);
    pos_ += 2;
    return v;
  }
  int16_t i16() { return static_cast<int16_t>(u16()); }
  uint32_t u32() {
    if (!has(4)) return fail(), 0;
    uint32_t v = static_cast<uint32_t>(data_[pos_]) | static_cast<uint32_t>(data_[pos_ + 1]) << 8 |
                 static_cast<uint32_t>(data_[pos_ + 2]) << 16 |
                 static_cast<uint32_t>(data_[pos_ + 3]) << 24;
    pos_ += 4;
    return v;
  }
  int32_t i32() { return static_cast<int32_t>(u32()); }
  double f64() {
    if (!has(8)) return fail(), 0.0;
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = bits << 8 | data_[pos_ + i];
    pos_ += 8;
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }
  // n bytes as a span (empty and failed when they are not all there).
  std::span<const uint8_t> bytes(size_t n) {
    if (!has(n)) return fail(), std::span<const uint8_t>();
    auto s = data_.subspan(pos_, n);
    pos_ += n;
    return s;
  }
  // A fixed field of n bytes holding a NUL-terminated text (the text ends at
  // the first NUL or at the field's end).
  std::string fixedText(size_t n) {
    auto s = bytes(n);
    size_t len = 0;
    while (len < s.size() && s[len] != 0) ++len;
    return std::string(reinterpret_cast<const char*>(s.data()), len);
  }

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// Little-endian access at a fixed offset of a buffer the caller has checked.
inline uint16_t loadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t loadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
