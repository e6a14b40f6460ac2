/*
 * Makes a file with no directory entry, lets the caller fill it through a stream, and links it
 * under its final name once the buffered data has been flushed without error. Until such a link
 * succeeds, closing the stream drops the file.
 */
#include "platform/unnamed_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "platform/dos_path.h"

namespace {

// The separating slash is left out: "/tmp/a.dwg" gives "/tmp", "/a.dwg" gives "/" and "a.dwg"
// gives ".".
std::string folderOf(const std::string& posix) {
  const size_t slash = posix.find_last_of('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : posix.substr(0, slash);
}

}  // namespace

std::FILE* openUnnamedBeside(const std::string& dosName, const char* mode) {
#ifdef O_TMPFILE
  const int access = mode[0] == 'w' && mode[1] == '+' ? O_RDWR : O_WRONLY;
  const int fd = open(folderOf(toPosixPath(dosName)).c_str(), access | O_TMPFILE | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  if (std::FILE* file = fdopen(fd, mode)) return file;
  // A failed fdopen leaves the descriptor open, so it is closed here.
  close(fd);
#else
  (void)dosName;
  (void)mode;
#endif
  return nullptr;
}

bool linkUnnamedTo(std::FILE* file, const std::string& posixTarget) {
  const std::string self = "/proc/self/fd/" + std::to_string(fileno(file));
  // AT_SYMLINK_FOLLOW makes the new link point at the open file, not at the /proc symlink.
  if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, posixTarget.c_str(), AT_SYMLINK_FOLLOW) != 0) return false;
  noteEntryAdded(posixTarget);
  return true;
}

UnnamedFile UnnamedFile::createFor(const std::string& dosName) {
  UnnamedFile made;
  made.file_ = openUnnamedBeside(dosName, "wb");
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
  return linkUnnamedTo(file_, toPosixPath(dosName));
}
