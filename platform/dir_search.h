// Directory search by wildcard pattern with DOS semantics.
//
// A pattern is an internal path whose last component may hold wildcards.
// The name and the pattern are each split at their last dot into base name
// and extension (no dot: empty extension), and the two parts are matched
// separately, ignoring ASCII letter case:
//   - "*" matches the rest of the part, whatever follows it in the pattern;
//   - "?" matches any one character, or nothing once the name part has ended
//     (so "PLAN????.DWG" matches "PLAN.DWG");
//   - every other character matches itself.
// So "*.*" matches every name, with or without a dot, while "*" and "*."
// match only names without an extension.
//
// Names beginning with "." are hidden and never listed (this includes "."
// and ".."); names that hold a "\" cannot be expressed internally and are
// skipped. Entries are reported with their names in upper case, sorted by
// that name. Where several names of one folder differ only in case, one
// entry is reported: the file that the upper-case name resolves to (the
// exact upper-case name when it exists, dos_path.h).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class SearchKind {
  files,        // ordinary files only
  directories,  // directories only
};

struct DirEntry {
  std::string name;    // upper case, no directory part
  uint64_t size = 0;   // bytes (0 for directories)
  uint16_t dosTime = 0;
  uint16_t dosDate = 0;
  bool isDirectory = false;
};

// All entries of the pattern's directory of the given kind whose names match
// the pattern's last component. A directory that cannot be read gives none.
std::vector<DirEntry> searchDirectory(std::string_view pattern, SearchKind kind);

// True when `name` (one file name) matches the wildcard `pattern` by the
// rules above.
bool matchDosPattern(std::string_view name, std::string_view pattern);
