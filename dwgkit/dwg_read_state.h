// Helpers shared by the reader's files (internal to dwgkit/dwg_read_*).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dwgkit/kit.h"


// Records an error in the session's diagnostics and returns 0.
int kitFail(KitSession& kit, const std::string& what);
// The bounds [begin, end) of a section in the file.
void kitSectionBounds(const KitSession& kit, int section, size_t& begin, size_t& end);
