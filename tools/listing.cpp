/*
 * Builds the text of a listing from header to totals, in a short or a long layout chosen by the
 * run's settings. Header and totals test the same pair of flags, so both take the short form while
 * extracting without viewing; totals of zero length take it too. A member line is assembled whole
 * in one string by the padding helpers and written with a single call. Percentages in lines and
 * totals come from one shared calculation.
 */
#include "tools/listing.h"

#include <charconv>
#include <cstdio>
#include <string_view>
#include <cstdlib>

#include "library/lib_format.h"
#include "platform/console.h"

// The smaller is taken from the larger because unsigned subtraction would wrap, so growth also
// reads as a positive figure: length 100 with space 150 gives 50.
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

void padLeft(std::string& out, std::string_view text, size_t width) {
  if (text.size() < width) out.append(width - text.size(), ' ');
  out.append(text);
}

void padRight(std::string& out, std::string_view text, size_t width) {
  out.append(text);
  if (text.size() < width) out.append(width - text.size(), ' ');
}

// The returned view points into the caller's buffer, which must outlive it; 24 characters hold any
// 64-bit value with its sign.
std::string_view decimal(char (&buffer)[24], int64_t value) {
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string_view(buffer, size_t(end - buffer));
}

// A length or space column (8 wide).
void sizeColumn(std::string& out, int64_t value) {
  char digits[24];
  padLeft(out, value < 0 ? std::string_view("damaged") : decimal(digits, value), 8);
}

// Two digits, zero first (for values 0 to 99).
void twoDigits(std::string& out, int value) {
  out += char('0' + value / 10);
  out += char('0' + value % 10);
}
}  // namespace

void printMemberLine(int32_t length, int32_t space, const std::string& name, uint16_t time, uint16_t date,
                     std::string& typeText, ListedLength lengthKind) {
  std::string shown = name;
  if (holdsDrawingSuffix(shown)) shown = beforeDrawingSuffix(shown) + ".DWG";

  const bool estimate = lengthKind == ListedLength::estimated && length == 0;
  // Widened before multiplying: a space of 300,000,000 gives 3,000,000,000, past 32 bits signed. A
  // negative space makes the estimate negative too, so both columns read damaged.
  const int64_t len = estimate ? int64_t{10} * space : length;
  const bool damaged = len < 0 || space < 0;
  const int month = (date >> 5) & 0x0F;
  const int day = date & 0x1F;
  // Stored years count from 1980 and two digits are shown: 45 gives 125, listed as 25.
  const int year = (((date >> 9) & 0x7F) + 80) % 100;
  const int hour = (time >> 11) & 0x1F;
  const int minute = (time >> 5) & 0x3F;

  // Texts are shown up to a zero byte they may hold.
  const std::string_view type(typeText.c_str()), file(shown.c_str());
  std::string line = "\r";
  line.reserve(128);
  sizeColumn(line, len);
  line += ' ';
  sizeColumn(line, space);
  line += ' ';
  if (damaged) {
    line += "  --";
  } else {
    char digits[24];
    padLeft(line, decimal(digits, static_cast<int32_t>(savingPercent(uint64_t(len), uint64_t(space)))), 3);
    line += estimate ? '?' : '%';
  }
  line += "  ";
  twoDigits(line, month);
  line += '-';
  twoDigits(line, day);
  line += '-';
  twoDigits(line, year);
  line += "  ";
  twoDigits(line, hour);
  line += ':';
  twoDigits(line, minute);
  line += "  ";
  padRight(line, type, 10);
  // Padding does not cut text, so a longer name goes below, right-aligned to column 79.
  if (shown.size() <= kNameColumn) {
    line += "  ";
    padRight(line, file, kNameColumn);
  } else {
    line += '\n';
    padLeft(line, file, 79);
  }
  line += '\n';
  conWrite(line);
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
