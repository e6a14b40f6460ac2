// Temporary files of the run, created so that no other user can plant or
// redirect them: the file is created new (O_CREAT | O_EXCL | O_NOFOLLOW,
// mode 0600) under a name unique to the run, and registered with
// registerTempFile so that every exit path removes it.
//
// The unique name keeps the directory, the base name as a prefix and the
// extension of the name asked for: "$orlib.sb$" becomes "$orlib<unique>.sb$"
// in the same directory, where <unique> is "_" followed by hexadecimal digits
// (process id and a counter).
#pragma once
#include <cstdio>
#include <string>

// Creates the file and opens it for reading and writing ("w+b"). On success
// returns the stream and stores the internal name used in `usedName`; on
// failure returns null and leaves `usedName` empty.
std::FILE* createTempFile(const std::string& dosName, std::string& usedName);

// A scratch file that is used only through the returned stream: created as
// createTempFile does, then its name is removed at once, so that it takes no
// entry in its directory and vanishes however the run ends. Null on failure.
std::FILE* createScratchFile(const std::string& dosName);

// A scratch file that takes no entry in its folder (O_TMPFILE, else a file
// removed at once after it is opened) but can be opened by a name all the
// same: the returned name, made as createTempFile makes one, which
// toPosixPath maps to the open file (/proc/self/fd). It lasts until
// discardTempFile is called for its name or the process ends, however it
// ends: a killed run leaves nothing. `file`, when given, receives a stream
// of it opened for reading and writing. "" on failure.
std::string createNamelessScratch(const std::string& dosName, std::FILE** file = nullptr);

// A new file in the folder of `dosName` that has no name at all while it is
// written (O_TMPFILE), so that a run killed before it is finished leaves
// nothing; publishNamelessFile gives it its name. Where the file system
// cannot make one, a temporary file named as createTempFile names it (a
// hidden name: the folder and the base name of `dosName`), registered for
// removal, stands in. Either way the stream is opened for reading and
// writing; null on failure.
struct NamelessFile {
  std::FILE* file = nullptr;
  std::string stand;  // the stand-in's name when the file has one
};
NamelessFile createNamelessFile(const std::string& dosName);

// Flushes the file and makes it `dosTarget` in one step, replacing a file of
// that name (a new name is linked to the file and renamed over the target,
// or the stand-in renamed); the stream stays open. False when it cannot be
// done: the file keeps no name then (the stand-in is removed).
[[nodiscard]] bool publishNamelessFile(NamelessFile& file, const std::string& dosTarget);

// A new file in the folder of `dosName` for an output that takes its name
// once it is complete (publishOutputFile): made without a name (O_TMPFILE)
// where the file system allows it, and reached meanwhile through the
// returned name, which toPosixPath maps to it (/proc/self/fd), as
// createNamelessScratch's; else a temporary file made as createTempFile
// makes one. `file` receives a stream on it opened for reading and writing,
// with a descriptor of its own (closing it keeps the file). "" on failure.
std::string createOutputFile(const std::string& dosName, std::FILE** file);

// Gives the file made by createOutputFile the name `dosTarget`, replacing a
// file of that name in one step. False when it cannot be done (a file
// without a name is dropped then, a temporary one keeps its name).
[[nodiscard]] bool publishOutputFile(const std::string& usedName, const std::string& dosTarget);

// The name `dosName` would have in the system's folder for temporary files
// (TMPDIR, else /tmp): the last place tried when the places a temporary file
// belongs in cannot be written.
std::string inSystemTempDir(const std::string& dosName);

// Deletes a temporary file made by createTempFile (or closes one made by
// createNamelessScratch) and forgets it; true when it was deleted.
bool discardTempFile(const std::string& usedName);

// Forgets a temporary file without deleting it (after it was renamed to its
// final name, so that the exit path does not remove anything by that name).
void keepTempFile(const std::string& usedName);

// A temporary file made by createTempFile with its stream: the owner closes
// the stream and removes the file when it goes, unless the file was kept
// (renamed to its final name). Empty when the file could not be made.
class TempFile {
 public:
  static TempFile create(const std::string& dosName);
  TempFile() = default;
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  explicit operator bool() const { return file_ != nullptr; }
  std::FILE* get() const { return file_; }
  const std::string& name() const { return name_; }  // the name it was made under
  // Closes the stream (the file stays); false when a write failed or the
  // close did.
  [[nodiscard]] bool close();
  // The file took its final name: it is forgotten, not removed.
  void keep();
  // Gives the file up to the run's registry, which removes it at the end of
  // the run unless keepTempFile is called for it: its name.
  std::string handOver();

 private:
  void release();
  std::FILE* file_ = nullptr;
  std::string name_;
  bool kept_ = false;
};
