// The library listing printed by both tools: the column header, one line per
// file, and the per-library totals.
#pragma once
#include <cstdint>
#include <string>

#include "tools/run_settings.h"

// Saving in percent: |length - space| * 100 / length, 0 for length 0. Worked
// in 64 bits so that files above 21 MB do not overflow the product.
int32_t savingRatio(int64_t length, int64_t space);

// Column header for the current mode: the short "File" header while
// extracting, the long one while compressing and with -v.
void printHeader();

// One listing line. `typeText` may be emptied (names of 27 to 38 characters
// take the type column).
void printMemberLine(int32_t length, int32_t space, const std::string& name, uint16_t time, uint16_t date,
                     std::string& typeText);

// Totals after the members of one library.
void printLibraryTotals(const FileTotals& totals);
