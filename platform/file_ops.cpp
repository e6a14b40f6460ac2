/*
 * Carries out file operations on DOS-style names: a name becomes a POSIX path through mapped, goes
 * to a system call, and failure comes back as false, null or nullopt. Operations that make, remove
 * or rename an entry report it to the kept directory names after the system call, so later lookups
 * agree with the disk. The overloads that take an open file ask the descriptor and involve no name
 * lookup. Time stamps cross between time_t and the packed DOS date and time in local time.
 */
#include "platform/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <unordered_map>

#include "platform/dos_path.h"

namespace {
// toPosixPath returns an empty path for the current directory, which system calls reject, so ""
// and "C:" become ".".
std::string mapped(const std::string& dosName) {
  std::string p = toPosixPath(dosName);
  return p.empty() ? std::string(".") : p;
}
}  // namespace

// A name known absent is asked all the same: worker processes share the
// folders they make, so what one found missing another may have made.
bool fileExists(const std::string& dosName) {
  const std::string path = mapped(dosName);
  struct stat st {};
  // stat follows links, so a link whose target is gone counts as missing.
  return knownDirectory(path) || stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& dosName) {
  const std::string path = mapped(dosName);
  struct stat st {};
  return knownDirectory(path) || (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

bool isSymbolicLink(const std::string& dosName) {
  if (knownAbsent(dosName)) return false;
  const std::string path = mapped(dosName);
  if (knownDirectory(path)) return false;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    // Not even a link of that name (lstat): nothing is there.
    if (errno == ENOENT) noteMissing(dosName, path);
    return false;
  }
  // Only lstat may feed this note: stat would also report a link to a directory as a directory,
  // and knownDirectory promises there is no link.
  if (S_ISDIR(st.st_mode)) noteDirectoryChecked(path);
  return S_ISLNK(st.st_mode);
}

bool isSameFile(const std::string& dosName, std::FILE* file) {
  struct stat named {}, open {};
  if (!file || stat(mapped(dosName).c_str(), &named) != 0 || fstat(fileno(file), &open) != 0) return false;
  // An inode number is unique only within its device, so both must match; two names hard-linked to
  // one file count as the same.
  return named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

namespace {
FileStatus statusOf(const struct stat& st) {
  FileStatus status;
  status.device = static_cast<uint64_t>(st.st_dev);
  status.inode = static_cast<uint64_t>(st.st_ino);
  status.directory = S_ISDIR(st.st_mode);
  status.modified = st.st_mtime;
  return status;
}
}  // namespace

std::optional<FileStatus> fileStatus(const std::string& dosName) {
  if (knownAbsent(dosName)) return std::nullopt;
  struct stat st {};
  if (stat(mapped(dosName).c_str(), &st) != 0) return std::nullopt;
  return statusOf(st);
}

std::optional<FileStatus> fileStatus(std::FILE* file) {
  struct stat st {};
  if (!file || fstat(fileno(file), &st) != 0) return std::nullopt;
  return statusOf(st);
}

bool isWritableDirectory(const std::string& dosName) {
  std::string path = mapped(dosName);
  // Making entries in a directory takes search permission as well as write permission.
  return isDirectory(dosName) && access(path.c_str(), W_OK | X_OK) == 0;
}

bool deleteFile(const std::string& dosName) {
  // Resolved while the entry still exists, so the on-disk spelling is what gets unlinked and then
  // dropped from the kept names.
  std::string path = mapped(dosName);
  if (unlink(path.c_str()) != 0) return false;
  noteEntryRemoved(path);
  return true;
}

bool renameFile(const std::string& fromDosName, const std::string& toDosName) {
  // A target that exists only in another letter case resolves to that entry, so the rename goes
  // onto it instead of adding a second spelling.
  std::string from = mapped(fromDosName), to = mapped(toDosName);
  if (std::rename(from.c_str(), to.c_str()) != 0) return false;
  noteEntryRenamed(from, to);
  return true;
}

bool makeDirectory(const std::string& dosName) {
  std::string path = mapped(dosName);
  if (mkdir(path.c_str(), 0777) != 0) {
    // Made meanwhile by another process: it exists now, whatever was found.
    if (errno == EEXIST) noteEntryAdded(path);
    return false;
  }
  noteDirectoryMade(path);
  return true;
}

// Works only for a path that exists, since realpath resolves every component and link; the buffer
// it allocates is freed here. "/home/x" comes back as "\home\x", without a drive prefix.
std::optional<std::string> fullPath(const std::string& dosName) {
  char* real = realpath(mapped(dosName).c_str(), nullptr);
  if (!real) return std::nullopt;
  std::string out(real);
  std::free(real);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

namespace {
// fopen's "w" modes, except that a file that is already empty (a temporary
// file made for the output) is not truncated again: on some file systems a
// truncation makes the close write the file out at once, which costs more
// than the whole of a small extraction.
std::FILE* openForWriting(const std::string& path, const char* mode) {
  // The descriptor's access must suit the mode given to fdopen: "w+" also reads, so it needs
  // O_RDWR.
  const bool update = std::string_view(mode).find('+') != std::string_view::npos;
  int fd = open(path.c_str(), (update ? O_RDWR : O_WRONLY) | O_CREAT, 0666);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (fstat(fd, &st) != 0 || (st.st_size != 0 && ftruncate(fd, 0) != 0)) {
    close(fd);
    return nullptr;
  }
  // fdopen does not truncate for "w", so the ftruncate above is what empties the file. Once it
  // succeeds the stream owns the descriptor; until then it must be closed here.
  std::FILE* f = fdopen(fd, mode);
  if (!f) close(fd);
  return f;
}
}  // namespace

std::FILE* openFile(const std::string& dosName, const char* mode) {
  std::string path = mapped(dosName);
  std::FILE* f = mode[0] == 'w' ? openForWriting(path, mode) : std::fopen(path.c_str(), mode);
  // Modes that write or append may have created the file.
  if (f && mode[0] != 'r') noteEntryAdded(path);
  return f;
}

FileHandle openFileHandle(const std::string& dosName, const char* mode) { return FileHandle(openFile(dosName, mode)); }

std::optional<uint64_t> fileSize(const std::string& dosName) {
  struct stat st {};
  if (stat(mapped(dosName).c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

std::optional<DosDateTime> getFileDateTime(const std::string& dosName) {
  struct stat st {};
  if (stat(mapped(dosName).c_str(), &st) != 0) return std::nullopt;
  return toDosDateTime(st.st_mtime);
}

std::optional<DosDateTime> getFileDateTime(std::FILE* file) {
  if (!file) return std::nullopt;
  struct stat st {};
  if (fstat(fileno(file), &st) != 0) return std::nullopt;
  return toDosDateTime(st.st_mtime);
}

bool setFileDateTime(std::FILE* file, DosDateTime stamp) {
  timespec times[2];
  times[0].tv_sec = fromDosDateTime(stamp);
  times[0].tv_nsec = 0;
  times[1] = times[0];
  // Flushed first, because buffered data written after futimens would set the modification time
  // anew.
  return file && std::fflush(file) == 0 && futimens(fileno(file), times) == 0;
}

bool setFileDateTime(const std::string& dosName, DosDateTime stamp) {
  timespec times[2];
  times[0].tv_sec = fromDosDateTime(stamp);
  times[0].tv_nsec = 0;
  times[1] = times[0];
  return utimensat(AT_FDCWD, mapped(dosName).c_str(), times, 0) == 0;
}

DosDateTime toDosDateTime(std::time_t t) {
  std::tm tm{};
  // tm_year counts from 1900, so 80 is 1980, the first year a DOS date can hold; anything earlier,
  // or a failed conversion, becomes 1980-01-01 00:00:00.
  if (!localtime_r(&t, &tm) || tm.tm_year < 80) return DosDateTime{(0 << 9) | (1 << 5) | 1, 0};
  // The seven-bit year ends at 1980 + 127 = 2107; later times become 2107-12-31 23:59:58.
  if (tm.tm_year > 207) return DosDateTime{(127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29};
  DosDateTime d;
  // Year, month and day take 7, 4 and 5 bits: 2024-03-15 gives 44 << 9 | 3 << 5 | 15 = 22639.
  d.date = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  // Seconds are stored halved to fit five bits, so an odd second is lost: 13:45:31 is stored with
  // 15 and reads back as 13:45:30.
  d.time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  return d;
}

std::time_t fromDosDateTime(DosDateTime stamp) {
  // Each conversion would look at the system's time zone file again: the
  // stamps of a run are converted once each.
  static std::unordered_map<uint32_t, std::time_t> converted;
  const uint32_t key = uint32_t(stamp.date) << 16 | stamp.time;
  if (auto known = converted.find(key); known != converted.end()) return known->second;
  std::tm tm{};
  tm.tm_year = ((stamp.date >> 9) & 0x7F) + 80;
  // A month or day of 0 is left to mktime to normalise: an all-zero stamp becomes 1979-11-30
  // 00:00:00.
  tm.tm_mon = ((stamp.date >> 5) & 0x0F) - 1;
  tm.tm_mday = stamp.date & 0x1F;
  tm.tm_hour = (stamp.time >> 11) & 0x1F;
  tm.tm_min = (stamp.time >> 5) & 0x3F;
  tm.tm_sec = (stamp.time & 0x1F) * 2;
  // Lets mktime decide whether daylight saving time applied on that date.
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  // The cap bounds the memory used; further stamps are still converted, just not remembered.
  if (converted.size() < 4096) converted.emplace(key, t);
  return t;
}

std::optional<std::string> getEnvironment(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable gives nullopt, while one set to nothing gives an empty string.
  if (!value) return std::nullopt;
  return std::string(value);
}

std::time_t currentTime() { return std::time(nullptr); }

DosDateTime currentDosDateTime() { return toDosDateTime(currentTime()); }
