// The library listing printed by both tools: the column header, one line per
// file, and the per-library totals.
#pragma once
#include <cstdint>
#include <string>

#include "base/run_settings.h"

// Saving in percent: |length - space| * 100 / length, 0 for length 0. Worked
// in 64 bits so that files above 21 MB do not overflow the product. (The
// listing lines show it as a 32-bit value, the run totals in full.)
uint64_t savingPercent(uint64_t length, uint64_t space);

// Column header for the current mode: the short "File" header while
// extracting, the long one while compressing and with -v.
void printHeader();

// Where a listed length comes from. Libraries of kind 0 and 1 store no
// lengths: their members are listed with an estimate (ten times the space).
enum class ListedLength { stored, estimated };

// One listing line. Lengths and spaces of 2 GiB or more cannot be stored
// (larger files are refused), so a negative value comes from a damaged record
// and is listed as "damaged" with no ratio. Names longer than the File column
// go on a line of their own below the line, which keeps its Type column.
// `typeText` is passed by reference for the callers that print it again.
void printMemberLine(int32_t length, int32_t space, const std::string& name, uint16_t time, uint16_t date,
                     std::string& typeText, ListedLength lengthKind = ListedLength::stored);

// Totals after the members of one library.
void printLibraryTotals(const FileTotals& totals);
