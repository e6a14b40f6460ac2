// Reads of an open stdio file by offset, through a small cache of blocks, so
// that walking many small records scattered over a large file costs one
// system call per block instead of a seek and a read per record.
//
// The reader reads the file's descriptor directly (pread) and never moves
// the stream's own position. Whatever the stream has buffered for writing is
// flushed when the reader is attached or refreshed; writes made through the
// stream afterwards are not seen until refresh() is called. A reader used
// only on a file opened for reading needs no refresh.
//
// Blocks are kBlockSize bytes at multiples of kBlockSize; at most kMaxBlocks
// are kept, the one used longest ago is reused first.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <vector>

class CachedReader {
 public:
  static constexpr size_t kBlockSize = 32 * 1024;
  static constexpr size_t kMaxBlocks = 128;

  // Reads `file` from now on (none: detached); forgets every block.
  void attach(std::FILE* file);
  std::FILE* file() const { return file_; }
  // Flushes the stream's pending output and forgets every block and the
  // length, so that the next reads see the file as it is now.
  void refresh();

  // The file's length; nullopt when it cannot be taken (or no file).
  std::optional<uint64_t> length();
  // Fills `out` with the bytes at `offset`; false when the file ends first
  // or cannot be read.
  [[nodiscard]] bool read(uint64_t offset, std::span<uint8_t> out) {
    // Most reads fall in the block read last.
    if (last_ && offset >= lastStart_ && offset - lastStart_ + out.size() <= last_->size()) {
      const uint8_t* from = last_->data() + (offset - lastStart_);
      for (uint8_t& b : out) b = *from++;
      return true;
    }
    return readBlocks(offset, out);
  }

 private:
  struct Block {
    uint64_t index = 0;
    uint64_t lastUse = 0;
    std::vector<uint8_t> bytes;  // fewer than kBlockSize at the end of the file
  };
  const Block* block(uint64_t index);
  bool readBlocks(uint64_t offset, std::span<uint8_t> out);

  std::FILE* file_ = nullptr;
  std::optional<uint64_t> length_;
  uint64_t clock_ = 0;
  std::vector<Block> blocks_;
  std::vector<int32_t> slotOf_;  // block index -> place in blocks_, -1 = not kept
  const std::vector<uint8_t>* last_ = nullptr;   // the bytes of the block read last
  uint64_t lastStart_ = 0;                       // and their offset in the file
};
