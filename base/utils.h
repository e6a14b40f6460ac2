// Small helpers both tools share: path splitting, slash conversion, bounded
// copies, directory creation, the overwrite question and the reaction to
// exhausted memory.
#pragma once
#include "base/status.h"
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

struct RunSettings;

// Parts of a path: the directory including its final "\" or ":", the base
// name, and the extension without its dot. An absent part is nullopt; the
// extension is present and empty for a path that ends in a dot.
struct PathParts {
  std::optional<std::string> dir;
  std::optional<std::string> base;
  std::optional<std::string> ext;
};

// Splits a path ("/" counts as "\").
PathParts splitPath(std::string_view path);

// Every "/" becomes "\"; returns the same text.
std::string& toBackslashes(std::string& text);

// At most maxLength characters of source. When source is longer and warn is
// set, prints "\nWarning: %s is %d characters, expected <= %d.".
std::string copyBounded(std::string_view source, size_t maxLength, bool warn);

// Creates every missing directory named by a prefix of path that ends before
// a "\" ("A\B\C.DWG" creates A and A\B). Failures are ignored; returns 1.
int makeDirs(std::string_view path);

// The overwrite question: true when fileName may be written. Asks
// "File %s exists, overwrite?" unless settings.noOverwritePrompt; with
// deleteExisting the existing file is deleted ("\nCould not overwrite file
// %s" and false when that fails).
bool mayWrite(const std::string& fileName, bool deleteExisting, const RunSettings& settings);

// "\nSorry, Memory exhausted." "\nPlease increase the available memory or use
// the 386 version.", flush, end the run with exit code -1.
[[noreturn]] void outOfMemory();
// The same failure handed back instead: its message is the one outOfMemory
// prints.
Status outOfMemoryFailure();

// Installs the floating-point exception handler (platform/fp_signal.h);
// false when the system refuses.
bool installFpHandler();
