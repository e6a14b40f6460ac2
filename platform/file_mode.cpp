#include "platform/file_mode.h"

#include <sys/stat.h>

#include "platform/dos_path.h"

bool giveOrdinaryPermissions(const std::string& dosName) {
  // Only the process sets its mask, and this program never does: read once.
  static const mode_t mask = [] {
    mode_t m = umask(0);
    umask(m);
    return m;
  }();
  return chmod(toPosixPath(dosName).c_str(), 0666 & ~mask) == 0;
}
