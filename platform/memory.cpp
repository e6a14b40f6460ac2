#include "platform/memory.h"

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {
// Free memory kept at the top of the heap for the next file: a run of small
// files then does not give memory back and take it again for each file.
constexpr size_t kKeptForNextFile = 1 << 20;
// Less free heap memory than this is kept as it is: giving it back costs a
// system call for each free stretch, and its pages fault in again for the
// next file, which needs about as much.
constexpr size_t kWorthReleasing = size_t(4) << 20;
}  // namespace

void releaseFreeMemory() {
#if defined(__GLIBC__)
#if __GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33)
  if (mallinfo2().fordblks < kWorthReleasing) return;
#endif
  malloc_trim(kKeptForNextFile);
#endif
}
