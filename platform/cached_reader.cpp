/*
 * Serves byte ranges of a file from blocks kept in memory. A read outside the block used last goes
 * to readBlocks, which cuts the range at block borders and lets block find or load each piece.
 * blocks_, slotOf_ and last_ describe the same cache and must change together.
 */
#include "platform/cached_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

void CachedReader::attach(std::FILE* file) {
  file_ = file;
  last_ = nullptr;
  blocks_.clear();
  slotOf_.clear();
  length_.reset();
  // fflush(nullptr) would flush all open output streams, so a detached reader skips it.
  if (file_) std::fflush(file_);
}

void CachedReader::refresh() { attach(file_); }

std::optional<uint64_t> CachedReader::length() {
  if (!file_) return std::nullopt;
  if (!length_) {
    struct stat st {};
    if (fstat(fileno(file_), &st) != 0) return std::nullopt;
    length_ = static_cast<uint64_t>(st.st_size);
  }
  return length_;
}

const CachedReader::Block* CachedReader::block(uint64_t index) {
  ++clock_;
  if (index >= slotOf_.size()) slotOf_.resize(index + 1, -1);
  if (slotOf_[index] >= 0) {
    Block& b = blocks_[size_t(slotOf_[index])];
    b.lastUse = clock_;
    return &b;
  }
  size_t slot = blocks_.size();
  // Growing blocks_ can move its elements, and reusing a slot overwrites its bytes. last_ is
  // therefore stale until readBlocks sets it again or the failure path clears it.
  if (slot < kMaxBlocks) {
    blocks_.emplace_back();
  } else {
    auto oldest = std::min_element(blocks_.begin(), blocks_.end(),
                                   [](const Block& a, const Block& b) { return a.lastUse < b.lastUse; });
    slot = static_cast<size_t>(oldest - blocks_.begin());
    slotOf_[oldest->index] = -1;
  }
  Block& b = blocks_[slot];
  b.index = index;
  b.lastUse = clock_;
  b.bytes.resize(kBlockSize);
  size_t filled = 0;
  const off_t start = static_cast<off_t>(index * kBlockSize);
  while (filled < kBlockSize) {
    // pread may return less than asked, so the loop runs until the block is full or the file ends.
    ssize_t n = pread(fileno(file_), b.bytes.data() + filled, kBlockSize - filled, start + off_t(filled));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      last_ = nullptr;
      blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(slot));
      // Erasing shifts the later blocks down by one place, so the whole index is rebuilt.
      std::fill(slotOf_.begin(), slotOf_.end(), -1);
      for (size_t i = 0; i < blocks_.size(); ++i) slotOf_[blocks_[i].index] = int32_t(i);
      return nullptr;
    }
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  b.bytes.resize(filled);
  slotOf_[index] = int32_t(slot);
  return &b;
}

bool CachedReader::readBlocks(uint64_t offset, std::span<uint8_t> out) {
  if (!file_) return false;
  size_t done = 0;
  while (done < out.size()) {
    const uint64_t at = offset + done;
    // Offset 40000 lies in block 1, at 7232 within it.
    const Block* b = block(at / kBlockSize);
    if (!b) return false;
    last_ = &b->bytes;
    lastStart_ = b->index * kBlockSize;
    const size_t within = static_cast<size_t>(at % kBlockSize);
    if (within >= b->bytes.size()) return false;
    const size_t n = std::min(out.size() - done, b->bytes.size() - within);
    std::memcpy(out.data() + done, b->bytes.data() + within, n);
    done += n;
  }
  return true;
}
