#include "platform/temp_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <map>

#include "platform/dos_path.h"
#include "platform/fatal.h"

namespace {
// Internal name -> POSIX path of every temporary file made here.
std::map<std::string, std::string>& madeFiles() {
  static std::map<std::string, std::string> files;
  return files;
}

unsigned nextSerial = 0;

// "$orlib.sb$" with serial s -> "$orlib_<pid>_<s>.sb$" (hexadecimal).
std::string uniqueName(const std::string& dosName, unsigned serial) {
  size_t sep = dosName.find_last_of("\\/:");
  size_t nameStart = sep == std::string::npos ? 0 : sep + 1;
  size_t dot = dosName.rfind('.');
  if (dot == std::string::npos || dot < nameStart) dot = dosName.size();
  char unique[40];
  std::snprintf(unique, sizeof unique, "_%lx_%x", static_cast<unsigned long>(getpid()), serial);
  return dosName.substr(0, dot) + unique + dosName.substr(dot);
}
}  // namespace

std::FILE* createTempFile(const std::string& dosName, std::string& usedName) {
  usedName.clear();
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string name = uniqueName(dosName, nextSerial++);
    std::string posix = toPosixPath(name);
    InterruptsBlocked blocked;  // created and registered as one step
    int fd = open(posix.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return nullptr;
    }
    std::FILE* f = fdopen(fd, "w+b");
    if (!f) {
      close(fd);
      unlink(posix.c_str());
      return nullptr;
    }
    noteEntryAdded(posix);
    registerTempFile(posix);
    madeFiles()[name] = posix;
    usedName = name;
    return f;
  }
  return nullptr;
}

std::FILE* createScratchFile(const std::string& dosName) {
#ifdef O_TMPFILE
  // Where the file system allows it the file is made without a name at all,
  // so that no moment exists in which a killed run could leave it behind.
  {
    std::string posix = toPosixPath(uniqueName(dosName, nextSerial++));
    size_t slash = posix.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : posix.substr(0, slash);
    int fd = open(dir.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    if (fd >= 0) {
      if (std::FILE* f = fdopen(fd, "w+b")) return f;
      close(fd);
    }
  }
#endif
  std::string used;
  std::FILE* f = createTempFile(dosName, used);
  if (f) discardTempFile(used);
  return f;
}

std::string inSystemTempDir(const std::string& dosName) {
  const char* env = std::getenv("TMPDIR");
  std::string dir = env && *env ? env : "/tmp";
  for (char& c : dir)
    if (c == '/') c = '\\';
  if (dir.back() != '\\') dir += '\\';
  size_t sep = dosName.find_last_of("\\/:");
  return dir + (sep == std::string::npos ? dosName : dosName.substr(sep + 1));
}

bool discardTempFile(const std::string& usedName) {
  auto it = madeFiles().find(usedName);
  std::string posix = it != madeFiles().end() ? it->second : toPosixPath(usedName);
  bool removed = unlink(posix.c_str()) == 0;
  if (removed) noteEntryRemoved(posix);
  unregisterTempFile(posix);
  if (it != madeFiles().end()) madeFiles().erase(it);
  return removed;
}

void keepTempFile(const std::string& usedName) {
  auto it = madeFiles().find(usedName);
  if (it == madeFiles().end()) return;
  unregisterTempFile(it->second);
  madeFiles().erase(it);
}
