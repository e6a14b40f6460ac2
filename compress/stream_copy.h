// Stream compression driver: moves one stream of bytes between the library
// and another file, packing it into Cx chunks on the way into the library and
// unpacking it on the way out (or copying it raw).
//
// Byte formats (written and read here):
//   MemberStream  u32 length, then that many bytes. The length prefix is
//                 written only when the copy asks for it; a copy may take
//                 the length from the source's own prefix instead.
//   CxChunk       u16 unpacked length (1..32000), u16 stored length (<= the
//                 unpacked one), the stored bytes (the bytes themselves when
//                 both lengths are equal). Every chunk but the last has the
//                 first chunk's unpacked length.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "base/status.h"

// Length argument meaning "read the 32-bit length from the source".
inline constexpr int32_t streamLengthFromSource = -1;
// Bytes of the MemberStream length and of a CxChunk head.
inline constexpr uint32_t kStreamLengthSize = 4;
inline constexpr uint32_t kChunkHeaderSize = 4;
// A raw stream is shorter than this.
inline constexpr uint32_t kRawStreamLimit = 65536;
inline constexpr int32_t rawStreamLimit = int32_t(kRawStreamLimit);
// Chunk lengths of the two stream method settings.
inline constexpr uint32_t kChunkSizeMaximum = 32000;  // Cx method 3, "maximum"
inline constexpr uint32_t kChunkSizeNormal = 24000;   // Cx method 2, "normal" (low memory)
// Streams longer than this show a percentage while packing.
inline constexpr int32_t streamProgressThreshold = 100000;

// How the stream is stored in the library.
enum class StreamPacking {
  raw,     // the bytes themselves (shorter than rawStreamLimit)
  cx,      // Cx chunks
  pkware,  // refused
};

// Which way the bytes go: packing into the library or unpacking out of it.
enum class CopyDirection { intoLibrary, outOfLibrary };

// Everything one copy needs to know; the caller decides each field.
struct StreamCopy {
  CopyDirection direction = CopyDirection::outOfLibrary;
  StreamPacking packing = StreamPacking::raw;
  // Write the 32-bit length in front of what `dest` receives: the bytes
  // consumed for a stream packed into the library, the bytes produced for
  // one unpacked out of it.
  bool lengthPrefix = true;
  // Pack with the "normal" setting (method 2, 24,000-byte chunks) rather
  // than "maximum" (method 3, 32,000-byte chunks).
  bool lowMemory = false;
  // Chunks keep their bytes as they are (a high-ratio library packs the
  // whole library afterwards).
  bool storeChunks = false;
};

struct StreamCopied {
  // The length used: the source bytes taken (for a chunked stream read from
  // the library: the number of chunk bytes).
  int32_t length = 0;
  // Packing ran short of memory with the "maximum" setting and went on with
  // the "normal" one; later copies of the run should ask for it at once.
  bool loweredMemory = false;
};

// Copies `length` bytes (or, for streamLengthFromSource, the length read from
// the source's MemberStream) from `src` to `dest` as `copy` describes. A
// failure carries its message ("\nError reading file.", "\nCorrupted library
// file.", ...); `dest` may then hold part of the stream.
Result<StreamCopied> copyStream(const StreamCopy& copy, std::FILE* dest, std::FILE* src, int32_t length);

// Buffers copyStream allocates, for the allocation probe.
enum class StreamBuffer { input, output, work };

// Test hook: while set, copyStream asks the probe before every buffer
// allocation; a false answer makes that allocation fail as if memory were
// missing. An empty function removes the probe.
void setStreamAllocProbe(std::function<bool(StreamBuffer buffer, size_t bytes)> probe);
