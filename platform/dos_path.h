// Internal paths are DOS-style: upper case, backslashes, an optional "X:"
// drive prefix. This is the one place that turns them into POSIX paths.
//
//   - every "\" becomes "/"; a leading "\" names the root directory;
//   - a drive prefix ("C:") is dropped, so "C:PLAN.DWG" and "C:\DWG" are
//     relative to the current directory and the root respectively;
//   - each component is looked up in its directory: an exact match wins;
//     otherwise the first name (in byte order) that equals it ignoring ASCII
//     letter case is used; a component that matches nothing (a new file or
//     directory) is kept as given.
//
// The case-insensitive lookup reads a directory's names once and keeps them
// for the run, so that a folder of many entries is not read again for every
// name looked up in it. The names kept are checked against the directory's
// identity and modification time before each use and read anew when either
// changed; the file operations of this layer (creating, deleting, renaming,
// temporary files) report their own changes through noteEntryAdded and
// noteEntryRemoved, which keep the names current without reading the folder
// again.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The POSIX path for an internal path. An empty result names the current
// directory (for "" and for a bare drive "C:").
std::string toPosixPath(std::string_view dosPath);

// An internal name that toPosixPath maps to `posixPath` as it is, whatever
// the folders hold (the nameless files of platform/temp_file.h); an empty
// `posixPath` forgets the name.
void setNameAlias(const std::string& dosName, const std::string& posixPath);

// The entry of POSIX directory `dir` ("" = current directory) that the DOS
// name `component` resolves to, by the rules above; nullopt when none
// matches, not even ignoring case.
std::optional<std::string> resolveComponent(const std::string& dir, std::string_view component);

// The entry named by a POSIX path was created (or may have been: an open
// for writing), or was removed, by this process. Renames report both.
void noteEntryAdded(const std::string& posixPath);
void noteEntryRemoved(const std::string& posixPath);
void noteEntryRenamed(const std::string& fromPosixPath, const std::string& toPosixPath);

// Forgets the paths lookups found missing (see knownAbsent): for a worker
// process, whose parent's findings others may be changing meanwhile.
void forgetAbsentPaths();

// Forgets every directory's names (for tests).
void forgetDirectoryNames();

// While one of these lives, the kept names of a directory are taken as
// current without checking its stamp: for a run that knows itself the only
// writer of the folders it works in, whose own changes are noted above.
// A directory not yet kept is read as usual; a name the kept names do not
// hold is taken as given. Once the last one ends, every kept directory is
// checked (and read again) before its next use.
// While names are trusted: the name's folder was read and holds no entry
// of that name, not even ignoring case, or a lookup found the name (or a
// folder on its path) missing and the run has made nothing of that name
// since. False whenever that is not known.
bool knownAbsent(std::string_view dosPath);
// While names are trusted: the system found nothing at `posixPath`, which
// toPosixPath gave for `dosPath` (ENOENT): knownAbsent holds for it and for
// every path below it until the run makes something there.
void noteMissing(std::string_view dosPath, const std::string& posixPath);

// While names are trusted: `posixPath` was found to be a directory itself
// (no symbolic link) or made as one by this run, and the run has not removed
// or renamed it (or a folder above it) since. The run makes no links, so
// such a directory stays one while it is the only writer.
bool knownDirectory(const std::string& posixPath);
void noteDirectoryChecked(const std::string& posixPath);
// This run made the directory (mkdir): noted as added, and while names are
// trusted as checked and holding no names.
void noteDirectoryMade(const std::string& posixPath);

class DirectoryNamesTrusted {
 public:
  DirectoryNamesTrusted();
  ~DirectoryNamesTrusted();
  DirectoryNamesTrusted(const DirectoryNamesTrusted&) = delete;
  DirectoryNamesTrusted& operator=(const DirectoryNamesTrusted&) = delete;
};

// ASCII upper case (the DOS file system's view of a name).
inline char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
std::string toUpperAscii(std::string_view text);

// `name` in POSIX directory `dir` ("" = current directory).
std::string joinPath(const std::string& dir, std::string_view name);

// The names in POSIX directory `dir` ("" = current directory) but "." and
// "..", in the order the system lists them; nullopt when it cannot be read.
std::optional<std::vector<std::string>> directoryNames(const std::string& dir);
