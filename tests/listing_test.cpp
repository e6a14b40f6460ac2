/*
 * Checks the text of a library listing character by character: member lines, the header above them
 * and the totals below. Each test walks a table of cases, captures what one print function writes
 * to the console and compares it with a literal string, so a change of one space in a column
 * fails. Member lines depend on their arguments alone here, while the header and totals cases also
 * set the global run settings. Those are reset before each such case and once more after the loop.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/console.h"
#include "tools/listing.h"

namespace {

// Packs a date into 16 bits: years since 1980 from bit 9 up, the month from bit 5, the day below.
// 15 March 1994 gives 14 * 512 + 3 * 32 + 15 = 7279. Seven bits remain for the year, so 1980 to
// 2107 fit; nothing is checked, and values out of range spill into the neighbouring fields or are
// cut by the cast.
constexpr uint16_t dosDate(int year, int month, int day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
// Hours start at bit 11 and minutes at bit 5; the low five bits, for seconds, stay 0. 14:07 gives
// 28672 + 224 = 28896.
constexpr uint16_t dosTime(int hour, int minute) { return static_cast<uint16_t>((hour << 11) | (minute << 5)); }

struct LineCase {
  const char* what;
  // Signed, so a case can pass a negative size, which is expected to print as "damaged" with "--"
  // for the ratio. An estimated length comes from the space, so a negative space then marks both
  // columns.
  int32_t length;
  int32_t space;
  std::string name;
  uint16_t date;
  std::string type;
  std::string expected;
  // Last and with a default, so that only the rows about estimated lengths need to name it.
  ListedLength kind = ListedLength::stored;
};

// The lengths sit around the layout's limits. The columns before the name take 53 characters, so
// 26 more fill a line of 79. A name of 27 moves below after 52 spaces, one of 39 after 40, both
// again ending at 79; 120 leaves no room for padding.
const std::string k26(26, 'N');
const std::string k27(27, 'N');
const std::string k39(39, 'N');
const std::string k120(120, 'N');

TEST(ListingTest, MemberLineFormats) {
  const uint16_t d94 = dosDate(1994, 3, 15);
  const ListedLength estimated = ListedLength::estimated;
  const std::string head = "\r    1000      400  60%  03-15-94  14:07  ";
  // The ratio is the share saved, printed without a sign: 1000 to 400 gives 60%, and 100 to 150
  // gives 50% too. In the large case, 27000000 saved times 100 no longer fits in 32 signed bits.
  const LineCase cases[] = {
      {"26 characters: one line", 1000, 400, k26, d94, "stream", head + "stream      " + k26 + "\n"},
      // Longer names go below the line, right-aligned; the Type column stays.
      {"27 characters: name below", 1000, 400, k27, d94, "stream",
       head + "stream    \n" + std::string(52, ' ') + k27 + "\n"},
      {"39 characters: name below", 1000, 400, k39, d94, "maximum",
       head + "maximum   \n" + std::string(40, ' ') + k39 + "\n"},
      {"a name wider than the line is not cut", 1000, 400, k120, d94, "normal q4", head + "normal q4 \n" + k120 + "\n"},
      // Estimates only where the library stores no lengths.
      {"no stored length: ten times the space, marked", 0, 1000, "PLAN.DWG", d94, "normal",
       "\r   10000     1000  90?  03-15-94  14:07  normal      PLAN.DWG                  \n", estimated},
      {"no stored length, long name: still marked", 0, 1000, k27, d94, "normal",
       "\r   10000     1000  90?  03-15-94  14:07  normal    \n" + std::string(52, ' ') + k27 + "\n", estimated},
      {"no stored length and space 0", 0, 0, "EMPTY.", d94, "stream",
       "\r       0        0   0?  03-15-94  14:07  stream      EMPTY.                    \n", estimated},
      {"a stored length of 0 is 0", 0, 48, "EMPTY.TXT", d94, "stream",
       "\r       0       48   0%  03-15-94  14:07  stream      EMPTY.TXT                 \n"},
      {"a stored length only estimated when 0", 500, 48, "A.TXT", d94, "stream",
       "\r     500       48  90%  03-15-94  14:07  stream      A.TXT                     \n", estimated},
      {"stored form larger than the file", 100, 150, "A.TXT", d94, "stream",
       "\r     100      150  50%  03-15-94  14:07  stream      A.TXT                     \n"},
      // Two-digit years in the same width, also from 2000 on.
      {"year 2000", 10, 5, "A.TXT", dosDate(2000, 1, 2), "stream",
       "\r      10        5  50%  01-02-00  14:07  stream      A.TXT                     \n"},
      {"year 2001", 10, 5, "A.TXT", dosDate(2001, 12, 31), "stream",
       "\r      10        5  50%  12-31-01  14:07  stream      A.TXT                     \n"},
      {"year 2026", 10, 5, "A.TXT", dosDate(2026, 12, 25), "stream",
       "\r      10        5  50%  12-25-26  14:07  stream      A.TXT                     \n"},
      {"year 2107, the last a date can hold", 10, 5, "A.TXT", dosDate(2107, 12, 31), "stream",
       "\r      10        5  50%  12-31-07  14:07  stream      A.TXT                     \n"},
      // Sizes of 2 GiB and more come only from damaged records.
      {"damaged length", -1, 21700, "A.TXT", d94, "stream",
       "\r damaged    21700   --  03-15-94  14:07  stream      A.TXT                     \n"},
      {"damaged space", 1000, INT32_MIN, "A.TXT", d94, "stream",
       "\r    1000  damaged   --  03-15-94  14:07  stream      A.TXT                     \n"},
      {"damaged space, no stored length", 0, -5, "A.TXT", d94, "stream",
       "\r damaged  damaged   --  03-15-94  14:07  stream      A.TXT                     \n", estimated},
      {"any _DW is cut to .DWG", 10, 5, "A_DWX.TXT", d94, "stream",
       "\r      10        5  50%  03-15-94  14:07  stream      A.DWG                     \n"},
      {"drawing member names", 10, 5, "SUB\\PLAN_DWE", d94, "maximum q4",
       "\r      10        5  50%  03-15-94  14:07  maximum q4  SUB\\PLAN.DWG              \n"},
      {"large file: ratio does not overflow", 30000000, 3000000, "BIG.BIN", d94, "stream",
       "\r30000000  3000000  90%  03-15-94  14:07  stream      BIG.BIN                   \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ConsoleCapture cap;
    // A copy the call can reach, so the check after it can tell whether the caller's string was
    // changed. The column shows the type padded to ten characters, but that padding must not end
    // up in the argument.
    std::string type = c.type;
    printMemberLine(c.length, c.space, c.name, dosTime(14, 7), c.date, type, c.kind);
    EXPECT_EQ(cap.out, c.expected);
    EXPECT_EQ(type, c.type);
  }
}

// Extract mode alone shortens the header to the File column; with viewOnly set as well, the full
// table header is expected again.
TEST(ListingTest, HeaderFollowsMode) {
  struct {
    bool extract, view;
    const char* expected;
  } cases[] = {
      {false, false,
       "\nLength    Space         Date      Time   Type        File\n"
       "--------  -------       --------  -----  ----------  --------------------------\n"},
      {true, true,
       "\nLength    Space         Date      Time   Type        File\n"
       "--------  -------       --------  -----  ----------  --------------------------\n"},
      {true, false, "\nFile\n--------------------------\n"},
  };
  for (const auto& c : cases) {
    // Clears what an earlier case or test has set, so that the two flags below are the only
    // differences between cases.
    resetRunSettings();
    runSettings.extractMode = c.extract;
    runSettings.viewOnly = c.view;
    ConsoleCapture cap;
    printHeader();
    EXPECT_EQ(cap.out, c.expected);
  }
  // The settings are global and outlive the test. A failed EXPECT does not leave the function, so
  // this is reached after a mismatch too.
  resetRunSettings();
}

// The short form, a rule and the file count, is expected in extract mode and also when the total
// length is 0, even with space in use. Totals of 4000000000 exceed a signed 32-bit value and have
// ten digits, so they widen the eight-character column instead of being cut.
TEST(ListingTest, LibraryTotals) {
  struct {
    bool extract;
    FileTotals totals;
    const char* expected;
  } cases[] = {
      {false, {2000, 500, 3},
       "--------  -------                                    --------------------------"
       "\n    2000      500  75%                               3\n"},
      {false, {100, 150, 1},
       "--------  -------                                    --------------------------"
       "\n     100      150  50%                               1\n"},
      {false, {0, 500, 2}, "--------------------------\n2\n"},
      {true, {2000, 500, 3}, "--------------------------\n3\n"},
      {false, {4000000000u, 400000000u, 9},
       "--------  -------                                    --------------------------"
       "\n4000000000 400000000  90%                               9\n"},
  };
  for (const auto& c : cases) {
    resetRunSettings();
    runSettings.extractMode = c.extract;
    ConsoleCapture cap;
    printLibraryTotals(c.totals);
    EXPECT_EQ(cap.out, c.expected);
  }
  resetRunSettings();
}

}  // namespace
