// Byte streams of defjam records: DjWriter collects record bytes (in memory,
// or flushed to the session's scratch file), DjReader hands them back one
// byte at a time from memory or from a file. Both are little-endian.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

class DjWriter {
 public:
  // Without a file every byte stays in memory (bytes()).
  explicit DjWriter(std::FILE* file = nullptr) : file_(file) {
    if (file_) base_ = std::ftell(file_) < 0 ? 0 : static_cast<uint32_t>(std::ftell(file_));
  }
  ~DjWriter() { flush(); }
  DjWriter(const DjWriter&) = delete;
  DjWriter& operator=(const DjWriter&) = delete;

  void byte(int b) {
    buf_.push_back(static_cast<uint8_t>(b));
    if (file_ && buf_.size() >= kFlushAt) flush();
  }
  void bytes(const void* p, size_t n) {
    const auto* s = static_cast<const uint8_t*>(p);
    buf_.insert(buf_.end(), s, s + n);
    if (file_ && buf_.size() >= kFlushAt) flush();
  }
  void i16(int v) {
    auto u = static_cast<uint16_t>(v);
    byte(u & 0xFF);
    byte(u >> 8);
  }
  void i32(int32_t v) {
    auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) byte((u >> (8 * i)) & 0xFF);
  }
  void f64(double v) {
    uint64_t u;
    std::memcpy(&u, &v, 8);
    for (int i = 0; i < 8; ++i) byte(static_cast<int>((u >> (8 * i)) & 0xFF));
  }
  void f32(float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    for (int i = 0; i < 4; ++i) byte((u >> (8 * i)) & 0xFF);
  }
  // Position of the next byte (file offset when writing to a file).
  uint32_t position() const { return base_ + static_cast<uint32_t>(buf_.size()); }
  // Overwrites one byte already written.
  bool patch(uint32_t at, uint8_t b);
  // Writes buffered bytes to the file; false when the file reported an error.
  bool flush();
  bool failed() const { return failed_; }
  // Memory mode: everything written.
  const std::vector<uint8_t>& bytes() const { return buf_; }

 private:
  static constexpr size_t kFlushAt = 1 << 16;
  std::FILE* file_;
  uint32_t base_ = 0;
  std::vector<uint8_t> buf_;
  bool failed_ = false;
};

class DjReader {
 public:
  explicit DjReader(std::span<const uint8_t> data) : data_(data.data()), size_(data.size()) {}
  // Reads from the file's current position on.
  explicit DjReader(std::FILE* file);
  DjReader(const DjReader&) = delete;
  DjReader& operator=(const DjReader&) = delete;

  // One byte 0..255, or -1 at the end of the data.
  int get() {
    if (pos_ < size_) return data_[pos_++];
    return refill() ? data_[pos_++] : -1;
  }
  bool bytes(void* out, size_t n);
  bool i16(int16_t& v);
  bool i32(int32_t& v);
  bool f64(double& v);
  bool f32(float& v);
  // Absolute position (file offset, or index into the memory data).
  uint32_t position() const { return static_cast<uint32_t>(origin_ + pos_); }
  bool seek(uint32_t at);

 private:
  bool refill();
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t pos_ = 0;
  long origin_ = 0;  // file offset of data_[0]
  std::FILE* file_ = nullptr;
  std::vector<uint8_t> chunk_;
};
