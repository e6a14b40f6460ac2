#include "tools/listing.h"

#include <cstdlib>

#include "platform/console.h"

int32_t savingRatio(int64_t length, int64_t space) {
  if (length == 0) return 0;
  int64_t diff = length > space ? length - space : space - length;
  return static_cast<int32_t>(diff * 100 / (length < 0 ? -length : length));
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

void printMemberLine(int32_t length, int32_t space, const std::string& name, uint16_t time, uint16_t date,
                     std::string& typeText) {
  std::string shown = name;
  if (size_t cut = shown.find("_DW"); cut != std::string::npos) shown = shown.substr(0, cut) + ".DWG";

  const bool unknownLength = length == 0;
  int64_t len = unknownLength ? int64_t{10} * space : length;
  long ratio = savingRatio(len, space);
  int month = (date >> 5) & 0x0F;
  int day = date & 0x1F;
  int year = ((date >> 9) & 0x7F) + 80;
  int hour = (time >> 11) & 0x1F;
  int minute = (time >> 5) & 0x3F;
  long shownLength = static_cast<long>(len);

  if (shown.size() <= 26) {
    if (unknownLength) {
      conPrintf("\r%8ld %8ld %3ld?  %02d-%02d-%02d  %02d:%02d  %-10s  %-26s\n", shownLength, static_cast<long>(space),
                ratio, month, day, year, hour, minute, typeText.c_str(), shown.c_str());
    } else {
      conPrintf("\r%8ld %8ld %3ld%%  %02d-%02d-%02d  %02d:%02d  %-10s  %-26s\n", shownLength, static_cast<long>(space),
                ratio, month, day, year, hour, minute, typeText.c_str(), shown.c_str());
    }
  } else if (shown.size() <= 38) {
    typeText.clear();
    conPrintf("\r%8ld %8ld %3ld%%  %02d-%02d-%02d  %02d:%02d  %s%38s\n", shownLength, static_cast<long>(space), ratio,
              month, day, year, hour, minute, typeText.c_str(), shown.c_str());
  } else {
    conPrintf("\r%8ld %8ld %3ld%%  %02d-%02d-%02d  %02d:%02d  %-10s\n%79s\n", shownLength, static_cast<long>(space),
              ratio, month, day, year, hour, minute, typeText.c_str(), shown.c_str());
  }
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
            static_cast<long>(savingRatio(totals.length, totals.space)), static_cast<unsigned long>(totals.files));
}
