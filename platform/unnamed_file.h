// A file made in its folder without a name (O_TMPFILE where the file system
// allows it) and given its name once it is complete: no moment exists in
// which a killed run could leave a partial file, or a temporary one, behind,
// and the folder changes once, when the name appears.
#pragma once
#include <cstdio>
#include <string>

// A stream on a new file without a name in the folder of `dosName` (O_TMPFILE),
// opened with `mode` ("wb" or "w+b"); null where the system or the file system
// has none, or it cannot be made.
std::FILE* openUnnamedBeside(const std::string& dosName, const char* mode);

// Links the unnamed file of `file` to the path `posixTarget` (through
// /proc/self/fd); false when it cannot, also when the target exists (errno
// tells). The change is noted in the folder's name cache.
bool linkUnnamedTo(std::FILE* file, const std::string& posixTarget);

class UnnamedFile {
 public:
  // In the folder of `dosName` (the name it is to get); empty where the
  // system or the file system has no unnamed files, or it cannot be made.
  static UnnamedFile createFor(const std::string& dosName);
  UnnamedFile() = default;
  UnnamedFile(UnnamedFile&& other) noexcept;
  UnnamedFile& operator=(UnnamedFile&& other) noexcept;
  UnnamedFile(const UnnamedFile&) = delete;
  UnnamedFile& operator=(const UnnamedFile&) = delete;
  ~UnnamedFile();  // closes it; a file never named vanishes

  explicit operator bool() const { return file_ != nullptr; }
  std::FILE* get() const { return file_; }  // open for writing ("wb")
  // Gives the complete file the name `dosName` (flushing it first), in its
  // folder; false when a write failed or the name cannot be made, also when a
  // file of that name exists (nothing is replaced). The stream stays open.
  [[nodiscard]] bool linkAs(const std::string& dosName);

 private:
  std::FILE* file_ = nullptr;
};
