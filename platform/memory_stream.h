// A scratch stream held in this process's memory: reads, writes, seeks and
// truncations cost no system call and leave nothing in any folder. A stream
// that grows past its limit moves its bytes into a file made then (by the
// caller's `spill`) and goes on in that file, so that a large member cannot
// take all memory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>

// What a memory stream holds before it moves into a file.
inline constexpr size_t kMemoryStreamLimit = size_t(64) << 20;

// A new, empty stream open for reading and writing ("w+b"); `spill` makes
// the file (open for reading and writing) its bytes move into once more than
// `limit` bytes are written. A write past the limit fails when `spill` gives
// none. Null when the stream cannot be made. It has no file descriptor
// (fileno gives -1) while its bytes are in memory or after.
[[nodiscard]] std::FILE* createMemoryStream(std::function<std::FILE*()> spill, size_t limit = kMemoryStreamLimit);

// For a stream made by createMemoryStream: drops its buffered bytes, cuts it
// to `length` bytes and positions it there (true on success). Nullopt for any
// other stream.
std::optional<bool> truncateMemoryStream(std::FILE* file, uint64_t length);
