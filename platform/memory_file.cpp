/*
 * Memory-backed storage comes from the C library or the kernel, and each failure is reported as an
 * empty result.
 */
#include "platform/memory_file.h"

#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/statfs.h>
#include <unistd.h>

FileHandle openBytesForReading(std::string_view bytes) {
  if (bytes.empty()) return nullptr;
  // The cast only satisfies fmemopen's signature; a stream opened "rb" never writes to the buffer.
  return FileHandle(fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb"));
}

std::FILE* createMemoryScratch() {
#ifdef MFD_CLOEXEC
  const int fd = memfd_create("qorpak-scratch", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  if (std::FILE* f = fdopen(fd, "w+b")) return f;
  // A failed fdopen leaves the descriptor with the caller.
  close(fd);
#endif
  return nullptr;
}

std::optional<std::string> memoryBackedFolder() {
  struct statfs fs {};
  // A /dev/shm that is an ordinary directory on disk is turned down here.
  if (statfs("/dev/shm", &fs) != 0 || fs.f_type != TMPFS_MAGIC) return std::nullopt;
  if (access("/dev/shm", W_OK | X_OK) != 0) return std::nullopt;
  return std::string("\\dev\\shm");
}
