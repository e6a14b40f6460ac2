#include "platform/file_mode.h"

#include <sys/stat.h>

#include "platform/dos_path.h"

namespace {
mode_t ordinaryMode() {
  // Only the process sets its mask, and this program never does: read once.
  static const mode_t mask = [] {
    mode_t m = umask(0);
    umask(m);
    return m;
  }();
  return 0666 & ~mask;
}
}  // namespace

bool giveOrdinaryPermissions(const std::string& dosName) {
  return chmod(toPosixPath(dosName).c_str(), ordinaryMode()) == 0;
}

bool giveOrdinaryPermissions(std::FILE* file) { return file && fchmod(fileno(file), ordinaryMode()) == 0; }
