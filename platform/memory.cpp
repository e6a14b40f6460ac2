#include "platform/memory.h"

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {
// Free memory kept at the top of the heap for the next file: a run of small
// files then does not give memory back and take it again for each file.
constexpr size_t kKeptForNextFile = 1 << 20;
}  // namespace

void releaseFreeMemory() {
#if defined(__GLIBC__)
  malloc_trim(kKeptForNextFile);
#endif
}
