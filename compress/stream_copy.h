// Stream compression driver: moves one stream of bytes between the library
// and another file, packing it into Cx chunks on the way into the library and
// unpacking it on the way out (or copying it raw).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>

// Length argument meaning "read the 32-bit length from the source".
inline constexpr int32_t streamLengthFromSource = -1;
// Raw streams must be shorter than this.
inline constexpr int32_t rawStreamLimit = 65536;
// Streams longer than this show a percentage while packing.
inline constexpr int32_t streamProgressThreshold = 100000;

// Copies `length` bytes (or, for streamLengthFromSource, the length read from
// the source's MemberStream) from `src` to `dest`. Packs into Cx chunks when
// `dest` is the session's library, `packed` is set and the library's packing
// method is 1; unpacks when the source is the library under the same
// conditions; copies raw otherwise. Writes the 32-bit length prefix when the
// session asks for one. Returns the length used (for a chunked stream read
// from the library: the number of chunk bytes), or -1 after a failure, which
// has printed its message and set libSession.errorFlag.
int32_t copyStream(std::FILE* dest, std::FILE* src, int32_t length, bool packed);

// Buffers copyStream allocates, for the allocation probe.
enum class StreamBuffer { input, output, work };

// Test hook: while set, copyStream asks the probe before every buffer
// allocation; a false answer makes that allocation fail as if memory were
// missing. An empty function removes the probe.
void setStreamAllocProbe(std::function<bool(StreamBuffer buffer, size_t bytes)> probe);
