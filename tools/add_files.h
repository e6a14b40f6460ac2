// The compress tool's work loop: finds the files a pattern names and stores
// each one in its library (addPattern is declared in tools/drivers.h).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/drivers.h"
#include "tools/run_state.h"

struct DrawingJob;

// Stores one file; returns the space it took in the library (0 when the
// library could not be opened or the member could not be started).
uint32_t addFile(RunState& run, const std::string& pattern, const std::string& path, uint32_t size, uint16_t time, uint16_t date);

// The name a file is stored under: with usePaths its directory (without a
// drive and one leading backslash) and base name, else the base name alone;
// upper case.
std::string storedNameFor(const std::string& path, bool usePaths);

// The drawings the patterns name that the run will add encoded, in the order
// addPattern finds them (".DWG" added to a pattern without extension).
std::vector<DrawingJob> drawingsToAdd(const std::vector<std::string>& patterns);
