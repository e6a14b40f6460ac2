#include "platform/file_mode.h"

#include <sys/stat.h>

#include "platform/dos_path.h"

bool giveOrdinaryPermissions(const std::string& dosName) {
  mode_t mask = umask(0);
  umask(mask);
  return chmod(toPosixPath(dosName).c_str(), 0666 & ~mask) == 0;
}
