// The work loops the command lines dispatch to.
#pragma once
#include <string>

#include "tools/run_settings.h"

// Finds the input files one pattern names (with subdirectories when
// runSettings.recurseSubdirs is on), stores each in the library and prints one
// listing line per file. Returns the totals of the files stored; a file count
// of 0 means the pattern found nothing.
FileTotals addPattern(const std::string& pattern);

// Reads every library the name matches (wildcards allowed): lists the members
// (runSettings.viewOnly) or recreates them as files, and prints the listing
// with its per-library totals. Returns the totals (the callers ignore them).
FileTotals processLibraries(const std::string& libraryName);
