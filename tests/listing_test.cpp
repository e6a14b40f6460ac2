#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"
#include "tools/listing.h"

namespace {

constexpr uint16_t dosDate(int year, int month, int day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
constexpr uint16_t dosTime(int hour, int minute) { return static_cast<uint16_t>((hour << 11) | (minute << 5)); }

struct LineCase {
  const char* what;
  int32_t length;
  int32_t space;
  std::string name;
  uint16_t date;
  std::string type;
  std::string expected;
  std::string typeAfter;
};

const std::string k26(26, 'N');
const std::string k27(27, 'N');
const std::string k38(38, 'N');
const std::string k39(39, 'N');

TEST(ListingTest, MemberLineFormats) {
  const uint16_t d94 = dosDate(1994, 3, 15);
  const LineCase cases[] = {
      {"26 characters: short form", 1000, 400, k26, d94, "stream",
       "\r    1000      400  60%  03-15-94  14:07  stream      " + k26 + "\n", "stream"},
      {"27 characters: right-aligned over the type column", 1000, 400, k27, d94, "stream",
       "\r    1000      400  60%  03-15-94  14:07  " + std::string(11, ' ') + k27 + "\n", ""},
      {"38 characters: still one line", 1000, 400, k38, d94, "normal",
       "\r    1000      400  60%  03-15-94  14:07  " + k38 + "\n", ""},
      {"39 characters: name on its own line", 1000, 400, k39, d94, "maximum",
       "\r    1000      400  60%  03-15-94  14:07  maximum   \n" + std::string(40, ' ') + k39 + "\n", "maximum"},
      {"length 0: ten times the space, marked", 0, 1000, "PLAN.DWG", d94, "normal",
       "\r   10000     1000  90?  03-15-94  14:07  normal      PLAN.DWG                  \n", "normal"},
      {"length 0 with a long name: estimate without mark", 0, 1000, k27, d94, "normal",
       "\r   10000     1000  90%  03-15-94  14:07  " + std::string(11, ' ') + k27 + "\n", ""},
      {"length and space 0", 0, 0, "EMPTY.", d94, "stream",
       "\r       0        0   0?  03-15-94  14:07  stream      EMPTY.                    \n", "stream"},
      {"stored form larger than the file", 100, 150, "A.TXT", d94, "stream",
       "\r     100      150  50%  03-15-94  14:07  stream      A.TXT                     \n", "stream"},
      {"year field 20 shows 100", 10, 5, "A.TXT", dosDate(2000, 1, 2), "stream",
       "\r      10        5  50%  01-02-100  14:07  stream      A.TXT                     \n", "stream"},
      {"year field 21 shows 101", 10, 5, "A.TXT", dosDate(2001, 12, 31), "stream",
       "\r      10        5  50%  12-31-101  14:07  stream      A.TXT                     \n", "stream"},
      {"any _DW is cut to .DWG", 10, 5, "A_DWX.TXT", d94, "stream",
       "\r      10        5  50%  03-15-94  14:07  stream      A.DWG                     \n", "stream"},
      {"drawing member names", 10, 5, "SUB\\PLAN_DWE", d94, "maximum q4",
       "\r      10        5  50%  03-15-94  14:07  maximum q4  SUB\\PLAN.DWG              \n", "maximum q4"},
      {"large file: ratio does not overflow", 30000000, 3000000, "BIG.BIN", d94, "stream",
       "\r30000000  3000000  90%  03-15-94  14:07  stream      BIG.BIN                   \n", "stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ConsoleCapture cap;
    std::string type = c.type;
    printMemberLine(c.length, c.space, c.name, dosTime(14, 7), c.date, type);
    EXPECT_EQ(cap.out, c.expected);
    EXPECT_EQ(type, c.typeAfter);
  }
}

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
    resetRunSettings();
    runSettings.extractMode = c.extract;
    runSettings.viewOnly = c.view;
    ConsoleCapture cap;
    printHeader();
    EXPECT_EQ(cap.out, c.expected);
  }
  resetRunSettings();
}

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
