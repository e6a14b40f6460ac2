#include "platform/file_truncate.h"

#include <stdio_ext.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/memory_stream.h"

bool truncateOpenFile(std::FILE* file, uint64_t length) {
  if (!file) return false;
  if (std::optional<bool> cut = truncateMemoryStream(file, length)) return *cut;
  // Pending output would otherwise be written (and the file extended again)
  // when the stream is closed.
  __fpurge(file);
  // Bytes read ahead are dropped too (nothing is left to write now), so
  // that no later read is served from the buffer of the longer file.
  std::fflush(file);
  std::clearerr(file);
  // A file of that length already (a scratch file nothing was written to)
  // is left alone: a truncation costs a metadata update each time.
  struct stat st {};
  const bool sameLength = fstat(fileno(file), &st) == 0 && static_cast<uint64_t>(st.st_size) == length;
  if (!sameLength && ftruncate(fileno(file), static_cast<off_t>(length)) != 0) return false;
  // The file's end, now `length` (a seek from it would ask for its size).
  return std::fseek(file, static_cast<long>(length), SEEK_SET) == 0;
}
