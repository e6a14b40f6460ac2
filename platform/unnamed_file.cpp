#include "platform/unnamed_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "platform/dos_path.h"

namespace {

std::string folderOf(const std::string& posix) {
  const size_t slash = posix.find_last_of('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : posix.substr(0, slash);
}

}  // namespace

UnnamedFile UnnamedFile::createFor(const std::string& dosName) {
  UnnamedFile made;
#ifdef O_TMPFILE
  const int fd = open(folderOf(toPosixPath(dosName)).c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600);
  if (fd < 0) return made;
  made.file_ = fdopen(fd, "wb");
  if (!made.file_) close(fd);
#else
  (void)dosName;
#endif
  return made;
}

UnnamedFile::UnnamedFile(UnnamedFile&& other) noexcept : file_(std::exchange(other.file_, nullptr)) {}

UnnamedFile& UnnamedFile::operator=(UnnamedFile&& other) noexcept {
  if (this != &other) {
    if (file_) std::fclose(file_);
    file_ = std::exchange(other.file_, nullptr);
  }
  return *this;
}

UnnamedFile::~UnnamedFile() {
  if (file_) std::fclose(file_);
}

bool UnnamedFile::linkAs(const std::string& dosName) {
  if (!file_ || std::fflush(file_) != 0 || std::ferror(file_)) return false;
  const std::string posix = toPosixPath(dosName);
  const std::string self = "/proc/self/fd/" + std::to_string(fileno(file_));
  if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, posix.c_str(), AT_SYMLINK_FOLLOW) != 0) return false;
  noteEntryAdded(posix);
  return true;
}
