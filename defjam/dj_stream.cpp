/*
 * Moves record bytes between little-endian values and memory or a file, and can also read them
 * from a tap. The writer's buffer starts at offset base_ and the reader's window at origin_, which
 * keeps positions continuous as buffers are emptied or refilled. Multi-byte reads all go through
 * DjReader::bytes.
 */
#include "defjam/dj_stream.h"

bool DjWriter::patch(uint32_t at, uint8_t b) {
  if (at >= base_ && at < position()) {
    // With base_ 65536, offset 65540 is buf_[4]; lower offsets have already gone to the file.
    buf_[at - base_] = b;
    return true;
  }
  if (!file_ || at > position()) return false;
  long back = std::ftell(file_);
  if (back < 0 || std::fseek(file_, static_cast<long>(at), SEEK_SET) != 0) return false;
  bool ok = std::fputc(b, file_) != EOF;
  // Later flushes write at the file's current position, so it has to return to where it was.
  if (std::fseek(file_, back, SEEK_SET) != 0) ok = false;
  if (!ok) failed_ = true;
  return ok;
}

bool DjWriter::flush() {
  if (!file_ || buf_.empty()) return !failed_;
  if (std::fwrite(buf_.data(), 1, buf_.size(), file_) != buf_.size()) failed_ = true;
  base_ += static_cast<uint32_t>(buf_.size());
  buf_.clear();
  return !failed_;
}

DjReader::DjReader(std::FILE* file) : file_(file) {
  long at = std::ftell(file);
  origin_ = at < 0 ? 0 : at;
}

int DjReader::tapGet() {
  const int b = tap_->get(field_);
  // The window stays empty with a tap, so origin_ alone carries the position.
  if (b >= 0) ++origin_;
  return b;
}

bool DjReader::refill() {
  if (!file_) return false;
  // Called only with the window used up: origin_ gains what pos_ loses below, so position()
  // doesn't change.
  origin_ += static_cast<long>(size_);
  // Left uninitialised: only the bytes read are used.
  constexpr size_t kChunk = size_t(1) << 16;
  if (!chunk_) chunk_.reset(new uint8_t[kChunk]);
  size_t n = std::fread(chunk_.get(), 1, kChunk, file_);
  data_ = chunk_.get();
  size_ = n;
  pos_ = 0;
  return n > 0;
}

bool DjReader::bytes(void* out, size_t n) {
  auto* o = static_cast<uint8_t*>(out);
  if (tap_) {
    const DjFieldTag before = field_;
    field_.width = static_cast<int>(n);
    bool ok = true;
    for (size_t i = 0; i < n && ok; ++i) {
      field_.index = static_cast<int>(i);
      const int b = tapGet();
      ok = b >= 0;
      o[i] = static_cast<uint8_t>(b);
    }
    field_ = before;
    return ok;
  }
  while (n > 0) {
    if (pos_ >= size_ && !refill()) return false;
    // A value may straddle two chunks, so each pass takes only what the window still holds.
    size_t take = size_ - pos_ < n ? size_ - pos_ : n;
    std::memcpy(o, data_ + pos_, take);
    pos_ += take;
    o += take;
    n -= take;
  }
  return true;
}

bool DjReader::i16(int16_t& v) {
  uint8_t b[2];
  if (!bytes(b, 2)) return false;
  v = static_cast<int16_t>(b[0] | (b[1] << 8));
  return true;
}

bool DjReader::i32(int32_t& v) {
  uint8_t b[4];
  if (!bytes(b, 4)) return false;
  // The top byte is shifted unsigned, since 0x80 and above would reach the sign bit of an int.
  v = static_cast<int32_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24));
  return true;
}

bool DjReader::f64(double& v) {
  uint8_t b[8];
  if (!bytes(b, 8)) return false;
  uint64_t u = 0;
  for (int i = 7; i >= 0; --i) u = (u << 8) | b[i];
  std::memcpy(&v, &u, 8);
  return true;
}

bool DjReader::f32(float& v) {
  uint8_t b[4];
  if (!bytes(b, 4)) return false;
  uint32_t u = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
  std::memcpy(&v, &u, 4);
  return true;
}

bool DjReader::seek(uint32_t at) {
  if (tap_) return false;
  if (!file_) {
    if (at > size_) return false;
    pos_ = at;
    return true;
  }
  if (std::fseek(file_, static_cast<long>(at), SEEK_SET) != 0) return false;
  origin_ = at;
  // An empty window makes the next read refill from the new offset.
  size_ = 0;
  pos_ = 0;
  return true;
}
