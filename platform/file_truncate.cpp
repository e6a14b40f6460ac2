#include "platform/file_truncate.h"

#include <stdio_ext.h>
#include <sys/types.h>
#include <unistd.h>

bool truncateOpenFile(std::FILE* file, uint64_t length) {
  if (!file) return false;
  // Pending output would otherwise be written (and the file extended again)
  // when the stream is closed.
  __fpurge(file);
  // Bytes read ahead are dropped too (nothing is left to write now), so
  // that no later read is served from the buffer of the longer file.
  std::fflush(file);
  std::clearerr(file);
  if (ftruncate(fileno(file), static_cast<off_t>(length)) != 0) return false;
  return std::fseek(file, 0, SEEK_END) == 0;
}
