#include "compress/stream_copy.h"

#include <algorithm>
#include <memory>
#include <new>

#include "compress/cx_coder.h"
#include "platform/console.h"
#include "base/utils.h"

namespace {

std::function<bool(StreamBuffer, size_t)> allocProbe;

using Buffer = std::unique_ptr<uint8_t[]>;
using Copied = Result<StreamCopied>;

// Unpacking allocates its buffers this much larger than the first chunk.
constexpr uint32_t kUnpackSlack = 300;
constexpr int32_t kUnpackWorkSize = cxMinUnpackWork + 100;

// A buffer of `bytes`, or none when memory is missing (or the probe says so).
Buffer tryAllocate(StreamBuffer which, size_t bytes) {
  if (allocProbe && !allocProbe(which, bytes)) return nullptr;
  return Buffer(new (std::nothrow) uint8_t[bytes > 0 ? bytes : 1]);
}

Copied fail(const char* message) { return Status::error(message); }

bool readExact(std::FILE* f, uint8_t* dst, size_t n) { return n == 0 || std::fread(dst, 1, n, f) == n; }

bool writeU16(std::FILE* f, uint16_t v) {
  const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
  return std::fwrite(b, 1, 2, f) == 2;
}
bool writeU32(std::FILE* f, uint32_t v) {
  const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  return std::fwrite(b, 1, 4, f) == 4;
}
uint32_t getU16(const uint8_t* p) { return uint32_t(p[0] | (p[1] << 8)); }
uint32_t getU32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Ends a stream that began at `start`: its length in front (when it has one)
// becomes the bytes written after it, and the file is left at its end.
Copied endStream(std::FILE* dest, long start, bool prefix, int64_t produced, StreamCopied copied,
                 const char* writeError) {
  std::fseek(dest, start, SEEK_SET);
  if (prefix) writeU32(dest, static_cast<uint32_t>(produced));
  std::fseek(dest, 0, SEEK_END);
  if (std::ferror(dest)) return fail(writeError);
  return copied;
}

// The buffers of one packing copy.
struct PackBuffers {
  int method = 3;
  int32_t chunk = int32_t(kChunkSizeMaximum);
  int32_t workSize = 0;
  Buffer input, output, work;
};

// Allocates the packing buffers for the setting; false when memory is short.
// Only the input buffer is indispensable: without it the run ends.
Status allocatePack(PackBuffers& b, int64_t length, bool lowMemory, bool& enough) {
  b.method = lowMemory ? 2 : 3;
  b.chunk = int32_t(lowMemory ? kChunkSizeNormal : kChunkSizeMaximum);
  const int32_t bufferSize =
      length <= b.chunk ? static_cast<int32_t>(std::min<int64_t>(length + cxOutputSlack, b.chunk)) : b.chunk;
  b.input = tryAllocate(StreamBuffer::input, static_cast<size_t>(bufferSize));
  if (!b.input) return outOfMemoryFailure();
  b.output = tryAllocate(StreamBuffer::output, static_cast<size_t>(bufferSize) + cxOutputSlack);
  b.workSize = std::clamp(bufferSize, cxMinPackWork, cxMaxPackWork);
  b.work = tryAllocate(StreamBuffer::work, static_cast<size_t>(b.workSize));
  if (!b.work && b.workSize != cxMinPackWork) {
    b.workSize = cxMinPackWork;
    b.work = tryAllocate(StreamBuffer::work, static_cast<size_t>(b.workSize));
  }
  enough = b.output && b.work;
  if (!enough) b = PackBuffers{};
  return Status::ok();
}

Copied packChunks(const StreamCopy& copy, std::FILE* dest, std::FILE* src, int64_t length) {
  const long start = std::ftell(dest);
  if (copy.lengthPrefix) writeU32(dest, static_cast<uint32_t>(length));
  StreamCopied copied{static_cast<int32_t>(length), false};
  PackBuffers b;
  bool lowMemory = copy.lowMemory, enough = false;
  for (;;) {
    QOR_TRY(allocatePack(b, length, lowMemory, enough));
    if (enough) break;
    if (lowMemory) return outOfMemoryFailure();
    lowMemory = copied.loweredMemory = true;
    conPrintf("\rAdjusting stream compression for lower memory requirements.\n");
  }

  int64_t consumed = 0, produced = 0;
  while (consumed < length) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(length - consumed, b.chunk));
    if (!readExact(src, b.input.get(), static_cast<size_t>(n))) return fail("\nError reading file.");
    const int32_t c =
        copy.storeChunks ? n : cxPack(b.method, b.output.get(), n, b.input.get(), n, b.work.get(), b.workSize);
    if (c < 0 || c > n) return fail("\nError compressing Cx buffer.");
    writeU16(dest, static_cast<uint16_t>(n));
    writeU16(dest, static_cast<uint16_t>(c));
    std::fwrite(c == n ? b.input.get() : b.output.get(), 1, static_cast<size_t>(c), dest);
    produced += kChunkHeaderSize + c;
    if (std::ferror(dest)) return fail("\nError writing to library.");
    consumed += n;
    if (length > streamProgressThreshold) conPrintf("\b\b\b\b%3ld%%", static_cast<long>(consumed * 100 / length));
  }
  return endStream(dest, start, copy.lengthPrefix, produced, copied, "\nError writing to library.");
}

// The buffers of one unpacking copy, sized by its first chunk.
struct UnpackBuffers {
  Buffer input, output, work;
  uint32_t firstLength = 0;  // the buffers hold a chunk of at most this many bytes
};

Copied unpackChunks(const StreamCopy& copy, std::FILE* dest, std::FILE* src, int64_t length) {
  const long start = std::ftell(dest);
  if (copy.lengthPrefix) writeU32(dest, static_cast<uint32_t>(length));
  int64_t consumed = 0, produced = 0;
  UnpackBuffers b;
  while (consumed < length) {
    uint8_t head[kChunkHeaderSize];
    if (!readExact(src, head, kChunkHeaderSize)) return fail("\nError reading file.");
    const uint32_t n = getU16(head);
    const uint32_t c = getU16(head + 2);
    consumed += kChunkHeaderSize;
    if (!b.input) {
      if (n < c) return fail("\nCorrupted library file.");
      b.firstLength = n;
      b.output = tryAllocate(StreamBuffer::output, n + kUnpackSlack);
      b.input = b.output ? tryAllocate(StreamBuffer::input, n + kUnpackSlack) : nullptr;
      b.work = b.input ? tryAllocate(StreamBuffer::work, kUnpackWorkSize) : nullptr;
      if (!b.work) return outOfMemoryFailure();
    } else if (n > b.firstLength || n < c) {
      // Every chunk but the last has the first one's length, and none
      // stores more than it stands for.
      return fail("\nCorrupted library file.");
    }
    // A chunk never reaches past the end of its stream.
    if (consumed + c > length) return fail("\nCorrupted library file.");
    if (!readExact(src, b.input.get(), c)) return fail("\nError reading file.");
    if (c == n) {
      std::fwrite(b.input.get(), 1, c, dest);
    } else {
      const int32_t u = cxUnpack(b.output.get(), static_cast<int32_t>(n), b.input.get(), static_cast<int32_t>(c),
                                 b.work.get(), cxMinUnpackWork);
      if (u != static_cast<int32_t>(n)) return fail("\nError decompressing Cx buffer.");
      std::fwrite(b.output.get(), 1, n, dest);
    }
    if (std::ferror(dest)) return fail("\nError writing to file.");
    produced += n;
    consumed += c;
  }
  return endStream(dest, start, copy.lengthPrefix, produced, StreamCopied{static_cast<int32_t>(length), false},
                   "\nError writing to file.");
}

Copied copyRaw(const StreamCopy& copy, std::FILE* dest, std::FILE* src, int64_t length) {
  if (length < 0 || length >= rawStreamLimit) return fail("\nObject too large, please use stream compression.");
  Buffer bytes = tryAllocate(StreamBuffer::input, static_cast<size_t>(length));
  if (!bytes) return outOfMemoryFailure();
  if (!readExact(src, bytes.get(), static_cast<size_t>(length))) return fail("\nError reading file.");
  if (copy.lengthPrefix && !writeU32(dest, static_cast<uint32_t>(length))) return fail("\nError: out of disk space.");
  if (length > 0 && std::fwrite(bytes.get(), 1, static_cast<size_t>(length), dest) != static_cast<size_t>(length))
    return fail("\nError: out of disk space.");
  std::fseek(dest, 0, SEEK_END);
  return StreamCopied{static_cast<int32_t>(length), false};
}

}  // namespace

void setStreamAllocProbe(std::function<bool(StreamBuffer buffer, size_t bytes)> probe) {
  allocProbe = std::move(probe);
}

Result<StreamCopied> copyStream(const StreamCopy& copy, std::FILE* dest, std::FILE* src, int32_t length) {
  int64_t len = length;
  if (length == streamLengthFromSource) {
    uint8_t b[kStreamLengthSize];
    if (!readExact(src, b, kStreamLengthSize)) return fail("\nCannot read from file.");
    len = getU32(b);
  }
  switch (copy.packing) {
    case StreamPacking::pkware:
      return fail("\nPkware stream compression not supported on this platform.");
    case StreamPacking::cx:
      return copy.direction == CopyDirection::intoLibrary ? packChunks(copy, dest, src, len)
                                                          : unpackChunks(copy, dest, src, len);
    case StreamPacking::raw:
      break;
  }
  return copyRaw(copy, dest, src, len);
}
