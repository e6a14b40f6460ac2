// The work loops the command lines dispatch to.
#pragma once
#include <string>

#include "base/run_settings.h"
#include "tools/run_state.h"
#include "tools/stored_names.h"

// Finds the input files one pattern names (with subdirectories when
// runSettings.recurseSubdirs is on), stores each in the library and prints one
// listing line per file. Returns the totals of the files stored; a file count
// of 0 means the pattern found nothing. `names` holds the member names the
// run has stored so far: a file that would take one of them is refused.
FileTotals addPattern(RunState& run, const std::string& pattern, StoredNames& names);

// What reading the libraries gave: the summed totals, and whether every
// library name matched a library and every library listed or created a file
// (false after "No files found" or "No files created": the run then ends
// with status 1).
struct LibrariesRead {
  FileTotals totals;
  bool everyLibraryGaveFiles = true;
};

// Reads every library the name matches (wildcards allowed): lists the members
// (runSettings.viewOnly) or recreates them as files, and prints the listing
// with its per-library totals.
[[nodiscard]] LibrariesRead processLibraries(RunState& run, const std::string& libraryName);
