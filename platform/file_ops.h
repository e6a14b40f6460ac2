// File operations on internal (DOS-style) names; each maps its name through
// toPosixPath (dos_path.h) and touches the OS only here.
#pragma once
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

// DOS date and time words, local time:
//   date = (year - 1980) << 9 | month << 5 | day
//   time = hour << 11 | minute << 5 | seconds / 2
struct DosDateTime {
  uint16_t date = 0;
  uint16_t time = 0;
  friend bool operator==(const DosDateTime&, const DosDateTime&) = default;
};

// A file or directory of that name exists.
bool fileExists(const std::string& dosName);
// A directory of that name exists.
bool isDirectory(const std::string& dosName);
// The name itself (not what it points to) is a symbolic link.
bool isSymbolicLink(const std::string& dosName);
// The named file exists and is the file open as `file` (same device and
// inode, so hard links and other spellings of the name count too).
bool isSameFile(const std::string& dosName, std::FILE* file);
// The directory exists and this process may create files in it.
bool isWritableDirectory(const std::string& dosName);
// Deletes a file; true on success.
bool deleteFile(const std::string& dosName);
// Renames (replacing an existing target, as POSIX rename does); true on success.
bool renameFile(const std::string& fromDosName, const std::string& toDosName);
// Creates one directory (mode 0777 before umask); true on success.
bool makeDirectory(const std::string& dosName);
// The absolute path of an existing file as an internal path (backslashes,
// symbolic links and "." / ".." resolved; the letter case of the file
// system is kept so that the name resolves to the same file again).
std::optional<std::string> fullPath(const std::string& dosName);

// fopen of the mapped name; "b" in mode is accepted and has no effect.
std::FILE* openFile(const std::string& dosName, const char* mode);

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;
// openFile with ownership.
FileHandle openFileHandle(const std::string& dosName, const char* mode);

// The size in bytes of a named file, or nullopt.
std::optional<uint64_t> fileSize(const std::string& dosName);

// Modification date and time of a named file or an open file.
std::optional<DosDateTime> getFileDateTime(const std::string& dosName);
std::optional<DosDateTime> getFileDateTime(std::FILE* file);
// Sets the modification (and access) time of a named file; true on success.
bool setFileDateTime(const std::string& dosName, DosDateTime stamp);

// Conversions between time_t and DOS words in local time. Times before 1980
// give 1980-01-01 00:00:00, times after 2107 give 2107-12-31 23:59:58; odd
// seconds round down.
DosDateTime toDosDateTime(std::time_t t);
std::time_t fromDosDateTime(DosDateTime stamp);

// An environment variable (TEMP), or nullopt when unset.
std::optional<std::string> getEnvironment(const char* name);

// The current time.
std::time_t currentTime();
DosDateTime currentDosDateTime();
