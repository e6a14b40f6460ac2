// Cutting an open file back to an earlier length, dropping whatever its
// stdio buffer still holds. The adding driver uses it to take a failed
// addition back out of a library, so that the file is left as it was.
#pragma once
#include <cstdint>
#include <cstdio>

// Discards unwritten buffered output of `file`, truncates it to `length`
// bytes and positions it at the new end (a memory stream too,
// platform/memory_stream.h). True on success.
bool truncateOpenFile(std::FILE* file, uint64_t length);
