/*
 * Checks how shape files are read, how a shape is found by name through the style table, and how a
 * SHAPE entity's "font*number" text is turned back into a name. The fixture tests build small
 * shape files in memory with shxBytes, write them to a temporary current directory and let the
 * readers open them there by name. Style entries and the shape search's results live in the global
 * drawingState.kit, so the fixture clears the tables and resets the run both before and after a
 * test. Console text is captured and compared, since silence on a missing file is part of what is
 * checked.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "access/drawing_tables.h"
#include "base/item.h"
#include "dwgkit/kit.h"
#include "output/shapes.h"
#include "tests/test_support.h"
#include "platform/console.h"
#include "tools/run_reset.h"
#include "tests/run_support.h"

namespace fs = std::filesystem;

namespace {

struct Shape {
  int number;
  std::string name;
};

// Appends the low byte first, so 200 becomes C8 00 and 256 becomes 00 01. Bits above the 16th are
// dropped.
void put16(std::string& out, int v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8 & 0xFF));
}

// A shape file in the layout the CAD application writes: text header ended
// by byte 26, first and last number and count, the index, the definitions
// (name, zero byte, then the shape's bytes ending in a zero byte).
std::string shxBytes(const std::vector<Shape>& shapes, int countOverride = -1) {
  std::string out = "AutoCAD-86 shapes 1.0\r\n\x1a";
  // First and last come from the ends of the list, not from a search for the lowest and highest,
  // so callers list shapes in ascending order. An empty list gives 1 and 1.
  int first = shapes.empty() ? 1 : shapes.front().number;
  int last = shapes.empty() ? 1 : shapes.back().number;
  put16(out, first);
  put16(out, last);
  // A negative override means the real size; 0 is a genuine override, which the "count 0" case
  // depends on.
  put16(out, countOverride >= 0 ? countOverride : static_cast<int>(shapes.size()));
  // Definitions are held back because the whole index, a number and a byte length for each shape,
  // has to precede the first of them.
  std::vector<std::string> defs;
  for (const Shape& s : shapes) {
    std::string def = s.name;
    def.push_back('\0');
    def += std::string("\x01\x02\x03", 3);  // pen down, pen up, a vector
    def.push_back('\0');
    defs.push_back(def);
    put16(out, s.number);
    put16(out, static_cast<int>(def.size()));
  }
  for (const std::string& d : defs) out += d;
  return out;
}

class ShapeFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so no shape files are written outside a
    // temporary directory.
    ASSERT_FALSE(cwd_.path().empty());
    drawingState.kit.tables.clear();
    resetRun(testRun());
  }
  void TearDown() override {
    drawingState.kit.tables.clear();
    resetRun(testRun());
  }
  // The order of calls matters: a style's position in the table, counted from 0, is what the tests
  // later expect in entity.style. Flags 1 makes a shape style, flags 0 a text style.
  static void addStyle(const std::string& name, const std::string& font, uint8_t flags) {
    KitTableEntry e;
    e.kind = kitStyleTable;
    e.name = name;
    e.flags = flags;
    e.fontFile = font;
    drawingState.kit.tables[kitStyleTable].push_back(e);
  }
  TempCurrentDir cwd_{"qorShx"};
};

std::vector<std::pair<int, std::string>> numbersAndNames(const ShapeList& list) {
  std::vector<std::pair<int, std::string>> out;
  for (const ShapeInfo& s : shapeEntries(list)) out.emplace_back(s.number, s.name);
  return out;
}

}  // namespace

TEST_F(ShapeFileTest, ReadsIndexAndNamesInFileOrder) {
  writeAll("GDT.SHX", shxBytes({{3, "CIRC"}, {12, "FLAT"}, {200, "TRI"}}));
  ShapeList list = readShapeFile("GDT");
  EXPECT_EQ(numbersAndNames(list),
            (std::vector<std::pair<int, std::string>>{{3, "CIRC"}, {12, "FLAT"}, {200, "TRI"}}));
  std::vector<ShapeInfo> info = shapeEntries(list);
  // Must be an ASSERT, as info[0] below would be out of range on an empty result.
  ASSERT_EQ(info.size(), 3u);
  EXPECT_EQ(info[0].length, 9);  // "CIRC", zero, three bytes, zero
}

TEST_F(ShapeFileTest, MalformedFilesAreRefusedWithTheMessage) {
  std::string name31(31, 'N'), name32(32, 'N');
  // Two definitions of 6 bytes each follow the index. Cutting 8 bytes off the end leaves the index
  // whole but only 4 bytes of the first definition.
  std::string full = shxBytes({{1, "A"}, {2, "B"}});
  struct Case {
    const char* label;
    std::string bytes;
    bool readable;
  } cases[] = {
      {"31-character name", shxBytes({{1, name31}}), true},
      {"32-character name", shxBytes({{1, name32}}), false},
      {"count 0", shxBytes({{1, "A"}}, 0), false},
      {"count 256", shxBytes({{1, "A"}}, 256), false},
      {"count 255 but short index", shxBytes({{1, "A"}}, 255), false},
      {"no end of the text header", "AutoCAD-86 shapes 1.0\r\n", false},
      {"definitions cut off", full.substr(0, full.size() - 8), false},
      {"first number 0", shxBytes({{0, "A"}}), false},
  };
  for (const Case& c : cases) {
    writeAll("T.SHX", c.bytes);
    // A fresh capture for each case keeps one case's message out of the next comparison. The
    // expected message gives the name as passed, without ".SHX".
    ConsoleCapture cap;
    ShapeList list = readShapeFile("T");
    EXPECT_EQ(!list.empty(), c.readable) << c.label;
    EXPECT_EQ(cap.out, c.readable ? "" : "\rCannot read SHAPE file T.\n") << c.label;
  }
}

TEST_F(ShapeFileTest, LookupOrderOfTheFileName) {
  // Each file holds a shape named after its place, so the name read back tells which file was
  // opened.
  writeAll("TXT.SHX", shxBytes({{1, "FROM_TXT"}}));
  writeAll("GDT.SHX", shxBytes({{1, "FROM_CWD"}}));
  fs::create_directory("FONTS");
  writeAll("FONTS/ISO.SHX", shxBytes({{1, "FROM_FONTS"}}));
  writeAll("SYM.FNT", shxBytes({{1, "FROM_FNT"}}));
  struct Case {
    const char* name;
    const char* found;  // "" = none
  } cases[] = {
      {"TXT", "FROM_TXT"},             // ".SHX" added
      {"txt", "FROM_TXT"},             // names are taken in upper case
      {"FONTS\\ISO", "FROM_FONTS"},    // the path as given
      {"FONTS\\GDT", "FROM_CWD"},      // then the base name in the current directory
      {"C:\\NOWHERE\\GDT", "FROM_CWD"},
      {"SYM.FNT", "FROM_FNT"},         // an extension is kept
      {"SYM", ""},                     // SYM.SHX exists nowhere
      {"FONTS\\", ""},                 // no base name
  };
  for (const Case& c : cases) {
    ConsoleCapture cap;
    ShapeList list = readShapeFile(c.name);
    std::vector<ShapeInfo> shapes = shapeEntries(list);
    EXPECT_EQ(shapes.empty() ? std::string() : shapes[0].name, c.found) << c.name;
    EXPECT_EQ(cap.out, "") << c.name;  // a missing file is no error
  }
}

TEST_F(ShapeFileTest, FindShapeByNameSearchesTheLastStyleFirst) {
  writeAll("ONE.SHX", shxBytes({{5, "BOX"}, {6, "ONLY1"}}));
  writeAll("TWO.SHX", shxBytes({{9, "BOX"}}));
  addStyle("STANDARD", "txt", 0);  // a text style is no shape file
  addStyle("", "ONE", 1);
  addStyle("", "TWO", 1);
  addStyle("MORE", "ROMANS", 0);

  bool warned = false;
  ConsoleCapture cap;
  // The table holds STANDARD 0, ONE 1, TWO 2, MORE 3. Going down from the end, MORE is passed over
  // as a text style and TWO supplies BOX as number 9 before ONE's number 5 is reached.
  EXPECT_EQ(findShapeByName("BOX", warned), 1);
  EXPECT_EQ(drawingState.kit.entity.style, 2);
  EXPECT_EQ(drawingState.kit.entity.shapeNumber, 9);
  EXPECT_EQ(findShapeByName("ONLY1", warned), 1);
  EXPECT_EQ(drawingState.kit.entity.style, 1);
  EXPECT_EQ(drawingState.kit.entity.shapeNumber, 6);
  // Not found: the last style tried (the lowest shape style), number 1.
  EXPECT_EQ(findShapeByName("NONE", warned), 0);
  EXPECT_EQ(drawingState.kit.entity.style, 1);
  EXPECT_EQ(drawingState.kit.entity.shapeNumber, 1);
  EXPECT_EQ(findShapeByName("", warned), 0);
  EXPECT_EQ(cap.out, "");
}

TEST_F(ShapeFileTest, UnavailableShapeFileWarnsOncePerRun) {
  writeAll("ONE.SHX", shxBytes({{5, "BOX"}}));
  addStyle("", "ONE", 1);
  addStyle("", "MISSING", 1);
  // Shared by the calls below: the first meets MISSING at index 1, warns and goes on to ONE at
  // index 0; the second finds the same shape without repeating the warning.
  bool warned = false;  // the output state's flag: a new run
  ConsoleCapture cap;
  EXPECT_EQ(findShapeByName("BOX", warned), 1);
  EXPECT_EQ(drawingState.kit.entity.style, 0);
  EXPECT_EQ(findShapeByName("BOX", warned), 1);
  EXPECT_EQ(cap.out, "\nWarning: SHX file MISSING not available.");

  drawingState.kit.tables.clear();
  EXPECT_EQ(findShapeByName("BOX", warned), 0);  // no shape style at all
  EXPECT_EQ(drawingState.kit.entity.style, 0);
  // With no shape style the number is 0, unlike the 1 left when styles were searched in vain.
  EXPECT_EQ(drawingState.kit.entity.shapeNumber, 0);
}

TEST_F(ShapeFileTest, NameRecoveryInShapeEntities) {
  writeAll("GDT.SHX", shxBytes({{3, "CIRC"}, {12, "FLAT"}}));
  struct Case {
    const char* entity;
    const char* name;
    const char* after;
  } cases[] = {
      {"SHAPE", "GDT*12", "FLAT"},
      {"SHAPE", "gdt*3", "CIRC"},
      {"SHAPE", "GDT*4", "GDT*4"},    // not in the file
      {"SHAPE", "GDT*", "GDT*"},      // nothing after the star
      {"SHAPE", "FLAT", "FLAT"},      // already a name
      {"SHAPE", "NOFILE*3", "NOFILE*3"},
      {"TEXT", "GDT*12", "GDT*12"},   // only SHAPE entities
  };
  for (const Case& c : cases) {
    // The entity is a chain of group 0, 8 and 2 items. The name comes third, which is why the
    // result is read through next twice.
    ItemList e(newItem(0));
    e.head()->text = c.entity;
    e.append(newItem(8))->text = "0";
    e.append(newItem(2))->text = c.name;
    recoverShapeName(e.head());
    EXPECT_EQ(e.head()->next->next->text, c.after) << c.name;
  }
}

TEST(ShapeNameTest, SplitsAtTheFirstStar) {
  std::string font;
  int number = -1;
  EXPECT_TRUE(splitShapeName("GDT*12", font, number));
  EXPECT_EQ(font, "GDT");
  EXPECT_EQ(number, 12);
  EXPECT_TRUE(splitShapeName("C:\\F\\A*7*9", font, number));
  EXPECT_EQ(font, "C:\\F\\A");
  // Reading the number stops at the second star, so "7*9" gives 7.
  EXPECT_EQ(number, 7);
  EXPECT_TRUE(splitShapeName("X*", font, number));
  // The 7 from the previous call is still in number, so this shows that an empty number is stored
  // as 0 and not left alone.
  EXPECT_EQ(number, 0);
  EXPECT_FALSE(splitShapeName("PLAIN", font, number));
}
