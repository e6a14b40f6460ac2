// Adding to a high-ratio library: the additions go into a present-format
// scratch library (the library the target holds, rebuilt, or a new one), and
// the target is then written again as a nameless file and renamed over the
// old one: its earlier segments copied as they are (read from the old file
// as they are copied), one new segment for what the run changed. A run that
// ends before that leaves the target as it was, and no file beside it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/run_settings.h"
#include "base/status.h"
#include "highratio/hr_format.h"
#include "platform/file_ops.h"

struct HighRatioAdd {
  std::string target;            // the high-ratio library named on the command line
  std::string scratch;           // the present-format library the additions go into
  FileHandle file;               // the target when it was a high-ratio library, open for reading
  uint64_t fileLength = 0;
  HrIndex index;                 // its index (no segments for a new library)
  FileHandle base;               // a nameless copy of the library it held (none for a new one)
  uint32_t baseLength = 0;
  uint32_t packedSpace = 0;      // after finishing: bytes the library grew by
};

// The run writes a high-ratio library: -eh, or -a to a high-ratio file.
bool wantsHighRatio(const RunSettings& settings);

// Prepares the scratch library (run.scratch) for the target
// settings.libraryName names (run.target); the caller then points its
// settings at the scratch library. Without -a an existing target is asked
// about first (status 1 when refused). -a to a present-format library
// carries it over whole into the first segment.
[[nodiscard]] Status beginHighRatioAdd(HighRatioAdd& run, const RunSettings& settings);

// Writes the target from the scratch library.
[[nodiscard]] Status finishHighRatioAdd(HighRatioAdd& run);
