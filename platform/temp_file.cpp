#include "platform/temp_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/dos_path.h"
#include "platform/fatal.h"
#include "platform/file_ops.h"
#include "platform/unnamed_file.h"

namespace {
unsigned nextSerial = 0;

bool replaceByLink(const std::string& self, const std::string& dosTarget, const std::string& target);

// The nameless scratch files by the name they are opened by: the
// descriptor that keeps each alive.
std::map<std::string, int>& namelessFiles() {
  static std::map<std::string, int> files;
  return files;
}

// A descriptor of a new file in the folder of POSIX path `posix` that has
// no entry there; -1 when none can be made.
int namelessDescriptor(const std::string& posix) {
  size_t slash = posix.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : posix.substr(0, slash);
#ifdef O_TMPFILE
  int fd = open(dir.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  fd = open(posix.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) unlink(posix.c_str());
  return fd;
}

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
    registerTempFile(posix, name);
    usedName = name;
    return f;
  }
  return nullptr;
}

namespace {
// Whether open files can be reached through /proc/self/fd (not where /proc
// is not mounted).
bool descriptorPathsWork() {
  static const bool work = access("/proc/self/fd", F_OK) == 0;
  return work;
}
}  // namespace

std::string createNamelessScratch(const std::string& dosName, std::FILE** file) {
  // Without /proc the file keeps its name (removed on every exit path but a kill).
  if (!descriptorPathsWork()) {
    std::string used;
    std::FILE* f = createTempFile(dosName, used);
    if (file) *file = f;
    else if (f) std::fclose(f);
    return f ? used : "";
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = uniqueName(dosName, nextSerial++);
    const std::string posix = toPosixPath(name);
    InterruptsBlocked blocked;  // made and unlinked as one step
    const int fd = namelessDescriptor(posix);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return "";
    }
    std::FILE* f = nullptr;
    if (file) {
      const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
      f = own < 0 ? nullptr : fdopen(own, "w+b");
      if (!f) {
        if (own >= 0) close(own);
        close(fd);
        return "";
      }
      *file = f;
    }
    namelessFiles()[name] = fd;
    setNameAlias(name, "/proc/self/fd/" + std::to_string(fd));
    return name;
  }
  return "";
}

std::FILE* createScratchFile(const std::string& dosName) {
  // Where the file system allows it the file is made without a name at all,
  // so that no moment exists in which a killed run could leave it behind.
  if (std::FILE* f = openUnnamedBeside(uniqueName(dosName, nextSerial++), "w+b")) return f;
  std::string used;
  std::FILE* f = createTempFile(dosName, used);
  if (f) discardTempFile(used);
  return f;
}

NamelessFile createNamelessFile(const std::string& dosName) {
  NamelessFile made;
  // The file is linked to its name through /proc/self/fd.
  if (descriptorPathsWork() && (made.file = openUnnamedBeside(dosName, "w+b"))) return made;
  made.file = createTempFile(dosName, made.stand);
  return made;
}

bool publishNamelessFile(NamelessFile& file, const std::string& dosTarget) {
  if (!file.file || std::fflush(file.file) != 0) return false;
  const std::string target = toPosixPath(dosTarget);
  if (!file.stand.empty()) {
    const std::string stand = registeredTempPath(file.stand).value_or(toPosixPath(file.stand));
    if (std::rename(stand.c_str(), target.c_str()) != 0) {
      discardTempFile(file.stand);
      file.stand.clear();
      return false;
    }
    noteEntryRenamed(stand, target);
    keepTempFile(file.stand);
    file.stand.clear();
    return true;
  }
  // A new target takes the file's first name at once; an existing one is
  // replaced by a rename, the one moment the file has another name.
  if (linkUnnamedTo(file.file, target)) return true;
  if (errno != EEXIST) return false;
  return replaceByLink("/proc/self/fd/" + std::to_string(fileno(file.file)), dosTarget, target);
}

namespace {

// Replaces the file `target` (POSIX; `dosTarget` as asked) by the unnamed
// file at the descriptor path `self`: linked beside it under a new name,
// then renamed over it.
bool replaceByLink(const std::string& self, const std::string& dosTarget, const std::string& target) {
  const size_t slash = dosTarget.find_last_of("\\/:");
  const std::string dir = slash == std::string::npos ? "" : dosTarget.substr(0, slash + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string aside = toPosixPath(uniqueName(dir + ".$ornew.tmp", nextSerial++));
    InterruptsBlocked blocked;  // linked, renamed and undone as one step
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, aside.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    if (std::rename(aside.c_str(), target.c_str()) == 0) {
      noteEntryRenamed(aside, target);
      return true;
    }
    unlink(aside.c_str());
    return false;
  }
  return false;
}

}  // namespace

std::string createOutputFile(const std::string& dosName, std::FILE** file) {
  *file = nullptr;
#ifdef O_TMPFILE
  if (descriptorPathsWork()) {
    const std::string name = uniqueName(dosName, nextSerial++);
    const std::string posix = toPosixPath(name);
    const size_t slash = posix.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : posix.substr(0, slash);
    const int fd = open(dir.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    if (fd >= 0) {
      const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (std::FILE* f = own < 0 ? nullptr : fdopen(own, "w+b")) {
        namelessFiles()[name] = fd;
        setNameAlias(name, "/proc/self/fd/" + std::to_string(fd));
        *file = f;
        return name;
      }
      if (own >= 0) close(own);
      close(fd);
    }
  }
#endif
  std::string used;
  *file = createTempFile(dosName, used);
  return *file ? used : "";
}

bool publishOutputFile(const std::string& usedName, const std::string& dosTarget) {
  auto nameless = namelessFiles().find(usedName);
  if (nameless == namelessFiles().end()) {
    if (!renameFile(usedName, dosTarget)) return false;
    keepTempFile(usedName);
    return true;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(nameless->second);
  const std::string target = toPosixPath(dosTarget);
  bool done = linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0;
  if (done) noteEntryAdded(target);
  else if (errno == EEXIST) done = replaceByLink(self, dosTarget, target);
  discardTempFile(usedName);
  return done;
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
  if (auto nameless = namelessFiles().find(usedName); nameless != namelessFiles().end()) {
    close(nameless->second);
    setNameAlias(usedName, "");
    namelessFiles().erase(nameless);
    return true;
  }
  const std::string posix = registeredTempPath(usedName).value_or(toPosixPath(usedName));
  bool removed = unlink(posix.c_str()) == 0;
  if (removed) noteEntryRemoved(posix);
  unregisterTempFile(posix);
  return removed;
}

void keepTempFile(const std::string& usedName) {
  if (std::optional<std::string> posix = registeredTempPath(usedName)) unregisterTempFile(*posix);
}

TempFile TempFile::create(const std::string& dosName) {
  TempFile t;
  t.file_ = createTempFile(dosName, t.name_);
  return t;
}

TempFile::TempFile(TempFile&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)), name_(std::move(other.name_)), kept_(other.kept_) {
  other.name_.clear();
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    release();
    file_ = std::exchange(other.file_, nullptr);
    name_ = std::move(other.name_);
    kept_ = other.kept_;
    other.name_.clear();
  }
  return *this;
}

bool TempFile::close() {
  if (!file_) return true;
  bool bad = std::ferror(file_) != 0;
  if (std::fclose(std::exchange(file_, nullptr)) != 0) bad = true;
  return !bad;
}

void TempFile::keep() {
  if (!name_.empty()) keepTempFile(name_);
  kept_ = true;
}

std::string TempFile::handOver() {
  kept_ = true;
  return name_;
}

void TempFile::release() {
  if (file_) std::fclose(std::exchange(file_, nullptr));
  if (!kept_ && !name_.empty()) discardTempFile(name_);
  name_.clear();
}

TempFile::~TempFile() { release(); }
