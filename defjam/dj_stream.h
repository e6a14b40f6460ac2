// Byte streams of defjam records: DjWriter collects record bytes (in memory,
// or flushed to the session's scratch file), DjReader hands them back one
// byte at a time from memory or from a file. Both are little-endian.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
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

// What a byte read belongs to: the readers of the records name the field
// they read (kind), the group code of the item it is part of and the
// coordinate of a point (0..2). A reader over a DjTap asks the tap for every
// byte with the field it is reading, so that one parse of the records can
// take their bytes apart by field or put them back together.
enum class DjField : uint8_t {
  other,
  entityType,    // ent buffer type byte
  entityHead,    // entity type of a full list
  groupCode,
  shortValue,
  longValue,
  realCode,
  realPayload,
  pointHeader,
  quantBits,     // packed quantised coordinates
  textLength,
  textBytes,
  binary,        // group 1004 data
  blockHeader,
  tableRecord,
};
inline constexpr int kDjFieldCount = 15;

struct DjFieldTag {
  DjField kind = DjField::other;
  int code = 0;  // group code of the item read, 0 outside items
  int axis = 0;   // coordinate of a point
  int index = 0;  // of the byte in the value read by bytes() (i16, f32 ...)
  int width = 1;  // bytes of that value
  int entity = 0; // type number of the entity being read
};

class DjTap {
 public:
  virtual ~DjTap() = default;
  // The next byte of the field, 0..255, or -1 when there is none.
  virtual int get(const DjFieldTag& field) = 0;
};

class DjReader {
 public:
  explicit DjReader(std::span<const uint8_t> data) : data_(data.data()), size_(data.size()) {}
  // Every byte comes from the tap (position() counts them; seek fails).
  explicit DjReader(DjTap& tap) : tap_(&tap) {}
  // Reads from the file's current position on.
  explicit DjReader(std::FILE* file);
  DjReader(const DjReader&) = delete;
  DjReader& operator=(const DjReader&) = delete;

  // One byte 0..255, or -1 at the end of the data.
  int get() {
    if (pos_ < size_) return data_[pos_++];
    if (tap_) return tapGet();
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
  // The field being read (told to the tap).
  DjFieldTag& field() { return field_; }

 private:
  bool refill();
  int tapGet();
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t pos_ = 0;
  long origin_ = 0;  // file offset of data_[0]
  std::FILE* file_ = nullptr;
  std::unique_ptr<uint8_t[]> chunk_;  // 64 KiB, made by the first read from the file
  DjTap* tap_ = nullptr;
  DjFieldTag field_;
};

// Names the field a reader reads while it lives, restoring the one before.
class DjFieldScope {
 public:
  DjFieldScope(DjReader& r, DjField kind) : r_(r), before_(r.field()) { r.field().kind = kind; }
  DjFieldScope(DjReader& r, DjField kind, int code) : DjFieldScope(r, kind) { r.field().code = code; }
  ~DjFieldScope() { r_.field() = before_; }
  DjFieldScope(const DjFieldScope&) = delete;
  DjFieldScope& operator=(const DjFieldScope&) = delete;

 private:
  DjReader& r_;
  DjFieldTag before_;
};
