/*
 * Copies one stream between the library file and another file, either as framed Cx chunks or as
 * raw bytes. copyStream settles direction, length and prefix, then hands over to packChunks,
 * unpackChunks or copyRaw. The two chunk loops cannot know their output size beforehand, so they
 * write a provisional prefix and endStream patches it, which needs a seekable dest. Errors sent
 * through fail set the session's error flag and give -1, leaving in dest whatever was already
 * written.
 */
#include "compress/stream_copy.h"

#include <algorithm>
#include <memory>
#include <new>

#include "compress/cx_coder.h"
#include "library/lib_format.h"
#include "library/lib_session.h"
#include "platform/console.h"
#include "base/run_settings.h"
#include "base/utils.h"

namespace {

std::function<bool(StreamBuffer, size_t)> allocProbe;

using Buffer = std::unique_ptr<uint8_t[]>;

// A buffer of `bytes`, or none when memory is missing (or the probe says so).
Buffer tryAllocate(StreamBuffer which, size_t bytes) {
  if (allocProbe && !allocProbe(which, bytes)) return nullptr;
  // Zero bytes still allocate one, so a null Buffer stands for failure and never for an empty
  // stream.
  return Buffer(new (std::nothrow) uint8_t[bytes > 0 ? bytes : 1]);
}

Buffer allocateOrExit(StreamBuffer which, size_t bytes) {
  Buffer b = tryAllocate(which, bytes);
  // Callers use the result without a check, so outOfMemory must not return.
  if (!b) outOfMemory();
  return b;
}

int32_t fail(const char* message) {
  conPrintf("%s", message);
  libSession.errorFlag = true;
  return -1;
}

bool readExact(std::FILE* f, uint8_t* dst, size_t n) { return n == 0 || std::fread(dst, 1, n, f) == n; }

// Ends a stream that began at `start`: its length in front (when it has one)
// becomes the bytes written after it, and the file is left at its end.
// Returns the stream's length, or -1 after `writeError`.
int32_t endStream(std::FILE* dest, long start, bool prefix, int64_t produced, int64_t length,
                  const char* writeError) {
  // Two counts differ here: packing 50,000 bytes into chunks that store 20,000 in total writes two
  // heads as well, so the prefix becomes 20,008 while the function returns 50,000. The stream must
  // be the last thing in dest, because the final seek goes to the end of the file.
  std::fseek(dest, start, SEEK_SET);
  if (prefix) writeU32(dest, static_cast<uint32_t>(produced));
  std::fseek(dest, 0, SEEK_END);
  if (std::ferror(dest)) return fail(writeError);
  return static_cast<int32_t>(length);
}

// Whether this call writes the 32-bit length in front of the stream.
bool prefixDue(std::FILE* dest) {
  if (libSession.mode == kModeReading && libSession.firstRecordIsTarget) return false;
  return dest == libSession.libraryFile || libSession.libraryKind == 0;
}

// Stream method setting: "maximum" (method 3, 32,000-byte chunks) unless the
// low-memory ("normal") setting is on (method 2, 24,000-byte chunks).
struct ChunkSetting {
  int method;
  int32_t chunk;
};
// Read afresh from runSettings so that the retry in packChunks picks up the lowered setting.
ChunkSetting currentSetting() {
  return runSettings.lowMemoryStream ? ChunkSetting{2, 24000} : ChunkSetting{3, 32000};
}

int32_t packChunks(std::FILE* dest, std::FILE* src, int64_t length, bool prefix) {
  const long start = std::ftell(dest);
  if (prefix) writeU32(dest, static_cast<uint32_t>(length));
  int64_t consumed = 0, produced = 0;

  ChunkSetting setting{};
  int32_t bufferSize = 0, workSize = 0;
  Buffer input, output, work;
  // Runs at most twice: a shortage of output or work memory at 32,000 switches lowMemoryStream on
  // and tries again at 24,000, and a second shortage ends in outOfMemory. The switch stays on for
  // later copies. Input memory gets no second try.
  for (;;) {
    setting = currentSetting();
    // A short stream gets a buffer of its own size plus 300, capped at the chunk: 1,000 bytes give
    // 1,300, and 31,900 give 32,000 rather than 32,200.
    bufferSize = length <= setting.chunk ? static_cast<int32_t>(std::min<int64_t>(length + 300, setting.chunk))
                                         : setting.chunk;
    input = allocateOrExit(StreamBuffer::input, static_cast<size_t>(bufferSize));
    output = tryAllocate(StreamBuffer::output, static_cast<size_t>(bufferSize) + cxOutputSlack);
    workSize = std::clamp(bufferSize, cxMinPackWork, cxMaxPackWork);
    work = tryAllocate(StreamBuffer::work, static_cast<size_t>(workSize));
    if (!work && workSize != cxMinPackWork) {
      workSize = cxMinPackWork;
      work = tryAllocate(StreamBuffer::work, static_cast<size_t>(workSize));
    }
    if (output && work) break;
    if (runSettings.lowMemoryStream) outOfMemory();
    // Everything is released before the retry, so that the smaller buffers can use that memory.
    input.reset();
    output.reset();
    work.reset();
    runSettings.lowMemoryStream = true;
    conPrintf("\rAdjusting stream compression for lower memory requirements.\n");
  }

  while (consumed < length) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(length - consumed, setting.chunk));
    if (!readExact(src, input.get(), static_cast<size_t>(n))) return fail("\nError reading file.");
    // A high-ratio library packs the whole library afterwards: chunks are stored.
    const int32_t c =
        runSettings.highRatio ? n : cxPack(setting.method, output.get(), n, input.get(), n, work.get(), workSize);
    if (c < 0 || c > n) return fail("\nError compressing Cx buffer.");
    writeU16(dest, static_cast<uint16_t>(n));
    writeU16(dest, static_cast<uint16_t>(c));
    // Equal lengths mark a stored chunk, which is how unpackChunks tells the two forms apart; that
    // is why c may not exceed n.
    std::fwrite(c == n ? input.get() : output.get(), 1, static_cast<size_t>(c), dest);
    produced += 4 + c;
    if (std::ferror(dest)) return fail("\nError writing to library.");
    consumed += n;
    if (length > streamProgressThreshold) conPrintf("\b\b\b\b%3ld%%", static_cast<long>(consumed * 100 / length));
  }

  return endStream(dest, start, prefix, produced, length, "\nError writing to library.");
}

int32_t unpackChunks(std::FILE* dest, std::FILE* src, int64_t length, bool prefix) {
  const long start = std::ftell(dest);
  if (prefix) writeU32(dest, static_cast<uint32_t>(length));
  int64_t consumed = 0, produced = 0;

  constexpr int32_t workSize = cxMinUnpackWork;
  Buffer input, output, work;
  uint32_t firstLength = 0;  // the buffers hold a chunk of at most this many bytes
  while (consumed < length) {
    uint8_t head[4];
    if (!readExact(src, head, 4)) return fail("\nError reading file.");
    const uint32_t n = getU16(head);
    const uint32_t c = getU16(head + 2);
    // The stream's length covers heads as well as stored bytes, so even an empty chunk moves the
    // loop on by 4.
    consumed += 4;
    if (!input) {
      if (n < c) return fail("\nCorrupted library file.");
      // The first chunk fixes the buffer sizes for the whole stream, so a longer one later would
      // overrun them.
      firstLength = n;
      output = allocateOrExit(StreamBuffer::output, n + 300);
      input = allocateOrExit(StreamBuffer::input, n + 300);
      work = allocateOrExit(StreamBuffer::work, workSize + 100);
    } else if (n > firstLength || n < c) {
      // Every chunk but the last has the first one's length, and none
      // stores more than it stands for.
      return fail("\nCorrupted library file.");
    }
    // A chunk never reaches past the end of its stream.
    if (consumed + c > length) return fail("\nCorrupted library file.");
    if (!readExact(src, input.get(), c)) return fail("\nError reading file.");
    if (c == n) {
      std::fwrite(input.get(), 1, c, dest);
    } else {
      const int32_t u = cxUnpack(output.get(), static_cast<int32_t>(n), input.get(), static_cast<int32_t>(c),
                                 work.get(), workSize);
      if (u != static_cast<int32_t>(n)) return fail("\nError decompressing Cx buffer.");
      std::fwrite(output.get(), 1, n, dest);
    }
    if (std::ferror(dest)) return fail("\nError writing to file.");
    produced += n;
    consumed += c;
  }

  return endStream(dest, start, prefix, produced, length, "\nError writing to file.");
}

int32_t copyRaw(std::FILE* dest, std::FILE* src, int64_t length, bool prefix) {
  // Negative lengths must stop here, as the size_t casts below would make them huge.
  if (length < 0 || length >= rawStreamLimit) return fail("\nObject too large, please use stream compression.");
  // The whole stream is read before the first write, so a read error leaves dest untouched.
  Buffer bytes = allocateOrExit(StreamBuffer::input, static_cast<size_t>(length));
  if (!readExact(src, bytes.get(), static_cast<size_t>(length))) return fail("\nError reading file.");
  if (prefix && !writeU32(dest, static_cast<uint32_t>(length))) return fail("\nError: out of disk space.");
  if (length > 0 && std::fwrite(bytes.get(), 1, static_cast<size_t>(length), dest) != static_cast<size_t>(length))
    return fail("\nError: out of disk space.");
  std::fseek(dest, 0, SEEK_END);
  return static_cast<int32_t>(length);
}

}  // namespace

void setStreamAllocProbe(std::function<bool(StreamBuffer buffer, size_t bytes)> probe) {
  allocProbe = std::move(probe);
}

int32_t copyStream(std::FILE* dest, std::FILE* src, int32_t length, bool packed) {
  const bool toLibrary = dest == libSession.libraryFile;
  if (toLibrary && runSettings.extractTool) {
    // The extract tool has no packing side.
    libSession.errorFlag = true;
    return -1;
  }
  const bool prefix = prefixDue(dest);
  // Held in 64 bits because a prefix read from the source can be as large as 4,294,967,295.
  int64_t len = length;
  if (length == streamLengthFromSource) {
    uint8_t b[4];
    if (!readExact(src, b, 4)) return fail("\nCannot read from file.");
    len = getU32(b);
  }
  if (packed && libSession.packingMethod == 2)
    return fail("\nPkware stream compression not supported on this platform.");
  if (packed && libSession.packingMethod == 1)
    return toLibrary ? packChunks(dest, src, len, prefix) : unpackChunks(dest, src, len, prefix);
  // Packed streams also land here when packingMethod is neither 1 nor 2.
  return copyRaw(dest, src, len, prefix);
}
