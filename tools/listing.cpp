#include "tools/listing.h"

#include <cstdio>
#include <cstdlib>

#include "library/lib_format.h"
#include "platform/console.h"

uint64_t savingPercent(uint64_t length, uint64_t space) {
  if (length == 0) return 0;
  uint64_t difference = length > space ? length - space : space - length;
  return difference * 100 / length;
}

void printHeader() {
  if (runSettings.extractMode && !runSettings.viewOnly) {
    conPrintf("\nFile\n");
    conPrintf("--------------------------\n");
    return;
  }
  conPrintf("\nLength    Space         Date      Time   Type        File\n");
  conPrintf("--------  -------       --------  -----  ----------  --------------------------\n");
}

namespace {
constexpr size_t kNameColumn = 26;

// A length or space column (8 wide).
std::string sizeColumn(int64_t value) {
  char text[32];
  if (value < 0) std::snprintf(text, sizeof text, "%8s", "damaged");
  else std::snprintf(text, sizeof text, "%8lld", static_cast<long long>(value));
  return text;
}
}  // namespace

void printMemberLine(int32_t length, int32_t space, const std::string& name, uint16_t time, uint16_t date,
                     std::string& typeText, ListedLength lengthKind) {
  std::string shown = name;
  if (holdsDrawingSuffix(shown)) shown = beforeDrawingSuffix(shown) + ".DWG";

  const bool estimate = lengthKind == ListedLength::estimated && length == 0;
  const int64_t len = estimate ? int64_t{10} * space : length;
  const bool damaged = len < 0 || space < 0;
  char ratio[16];
  if (damaged) std::snprintf(ratio, sizeof ratio, "  --");
  else std::snprintf(ratio, sizeof ratio, "%3ld%c", static_cast<long>(static_cast<int32_t>(savingPercent(uint64_t(len), uint64_t(space)))), estimate ? '?' : '%');
  const int month = (date >> 5) & 0x0F;
  const int day = date & 0x1F;
  const int year = (((date >> 9) & 0x7F) + 80) % 100;
  const int hour = (time >> 11) & 0x1F;
  const int minute = (time >> 5) & 0x3F;

  conPrintf("\r%s %s %s  %02d-%02d-%02d  %02d:%02d  %-10s", sizeColumn(len).c_str(), sizeColumn(space).c_str(), ratio,
            month, day, year, hour, minute, typeText.c_str());
  if (shown.size() <= kNameColumn) conPrintf("  %-26s\n", shown.c_str());
  else conPrintf("\n%79s\n", shown.c_str());
}

void printLibraryTotals(const FileTotals& totals) {
  if ((runSettings.extractMode && !runSettings.viewOnly) || totals.length == 0) {
    conPrintf("--------------------------");
    conPrintf("\n%lu\n", static_cast<unsigned long>(totals.files));
    return;
  }
  conPrintf("--------  -------                                    --------------------------");
  conPrintf("\n%8ld %8ld %3ld%%                               %lu\n", static_cast<long>(totals.length),
            static_cast<long>(totals.space),
            static_cast<long>(static_cast<int32_t>(savingPercent(totals.length, totals.space))), static_cast<unsigned long>(totals.files));
}
