#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/run_support.h"
#include "access/drawing_tables.h"
#include "base/item.h"
#include "dwgkit/kit.h"
#include "output/dwg_writer.h"
#include "output/dxf_items.h"
#include "output/dxf_writer.h"
#include "platform/console.h"
#include "platform/fatal.h"
#include "tests/drawing_read_source.h"
#include "tests/dxf_reader.h"
#include "tests/test_support.h"
#include "base/run_settings.h"
#include "tools/run_reset.h"
#include "tools/run_output.h"

namespace {

// What a writer puts into a stream.
std::string written(const std::function<void(std::FILE*)>& write) {
  std::FILE* f = std::tmpfile();
  write(f);
  std::string text;
  std::rewind(f);
  for (int c; (c = std::fgetc(f)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(f);
  return text;
}

Item* withReal(int code, double v) {
  Item* it = newItem(code);
  it->value.real = v;
  return it;
}
Item* withPoint(int code, double x, double y, double z) {
  Item* it = newItem(code);
  it->value.point[0] = x;
  it->value.point[1] = y;
  it->value.point[2] = z;
  return it;
}
Item* withShort(int code, int16_t v) {
  Item* it = newItem(code);
  it->value.i16 = v;
  return it;
}
Item* withLong(int code, int32_t v) {
  Item* it = newItem(code);
  it->value.i32 = v;
  return it;
}
Item* withText(int code, const std::string& text) {
  Item* it = newItem(code);
  it->text = text;
  return it;
}

}  // namespace

TEST(WriteRealTest, FixedAndExponentForms) {
  struct Case {
    double value;
    int digits;
    const char* text;
  } cases[] = {
      {12, 6, "12.0"},
      {0.18, 6, "0.18"},
      {2.5, 1, "2.5"},
      {3, 1, "3.0"},
      {100, 6, "100.0"},  // zeros before the point stay
      {0, 6, "0.0"},
      {-0.5, 6, "-0.5"},
      {1.0 / 3, 16, "0.3333333333333333"},
      {2.0000004, 6, "2.0"},    // rounds first, then trims
      {9.9999999, 6, "10.0"},
      {0.1234567, 3, "0.123"},
      {1e20, 6, "1.000000E+020"},
      {1e20, 1, "1.0E+020"},
      {-1e20, 6, "-1.000000E+020"},
      {99999999999999983222784.0, 2, "1.00E+023"},
      {1.5e300, 6, "1.500000E+300"},  // three digits already
      {9.99e19, 1, "99900000000000000000.0"},
      // No number or infinite (a damaged drawing): DXF readers take only
      // finite numbers.
      {std::nan(""), 6, "0.0"},
      {-std::nan(""), 16, "0.0"},
      {HUGE_VAL, 6, "0.0"},
      {-HUGE_VAL, 1, "0.0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatReal(c.digits, c.value), c.text) << c.value << " with " << c.digits;
    EXPECT_EQ(written([&](std::FILE* f) { writeReal(f, c.digits, c.value); }),
              std::string(c.text) + "\r\n");
  }
}

// The fast formatting must round exactly as the C library's "%.*f" and
// "%.*E", ties and halfway cases included.
TEST(WriteRealTest, RoundsAsTheCLibraryDoes) {
  std::mt19937_64 random(20261222);
  std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
  std::uniform_int_distribution<int> exponent(-12, 24);
  std::vector<double> values = {0.5, 1.5, 2.5, 0.125, 0.0625, 1e-300, -0.0, 123456.5, 1e20, 5e-7};
  for (int i = 0; i < 20000; ++i) values.push_back(mantissa(random) * std::pow(10.0, exponent(random)));
  char buffer[400];
  for (double v : values) {
    for (int digits = 1; digits <= 16; ++digits) {
      std::string expect;
      if (std::fabs(v) >= 1e20) {
        std::snprintf(buffer, sizeof buffer, "%0.*E", digits, v);
        expect = buffer;
        size_t e = expect.find('E') + 2;
        while (expect.size() - e < 3) expect.insert(e, "0");
      } else {
        std::snprintf(buffer, sizeof buffer, "%.*f", digits, v);
        expect = buffer;
        while (digits > 1 && expect.back() == '0' && expect[expect.size() - 2] != '.') expect.pop_back();
      }
      ASSERT_EQ(formatReal(digits, v), expect) << v << " with " << digits;
    }
  }
}

TEST(WriteItemsTest, EachValueKindInItsLayout) {
  ItemList list(withText(0, "LINE"));
  list.append(withText(8, "WALLS"));
  list.append(withShort(62, 7));
  list.append(withReal(40, 1.25));
  list.append(withReal(50, M_PI / 2));  // radians, written in degrees
  list.append(withPoint(10, 1, 2, 3));
  list.append(withPoint(210, 0, 0, 1));
  Item* name = list.append(newItem(-1));
  name->value.name = {4, 1};
  list.append(withShort(-3, 1));  // extended-data marker: not written
  list.append(withText(1001, "APP"));
  list.append(withShort(1070, -5));
  list.append(withLong(1071, 100000));
  list.append(withLong(1071, -2000000000));
  list.append(withPoint(1010, 4, 5, 6));
  list.append(withReal(1040, 0.5));
  Item* chunk = list.append(newItem(1004));
  chunk->chunk = {0x0A, 0xFF};
  list.append(withText(999, "comment"));

  std::string expect =
      "  0\r\nLINE\r\n  8\r\nWALLS\r\n 62\r\n     7\r\n 40\r\n1.25\r\n 50\r\n90.0\r\n"
      " 10\r\n1.0\r\n 20\r\n2.0\r\n 30\r\n3.0\r\n210\r\n0.0\r\n220\r\n0.0\r\n230\r\n1.0\r\n"
      "1001\r\nAPP\r\n1070\r\n    -5\r\n1071\r\n100000\r\n1071\r\n-2000000000\r\n"
      "1010\r\n4.0\r\n1020\r\n5.0\r\n1030\r\n6.0\r\n1040\r\n0.5\r\n1004\r\n0AFF\r\n"
      "999\r\ncomment\r\n";
  EXPECT_EQ(written([&](std::FILE* f) { EXPECT_EQ(writeItems(list.head(), f, 3, 6), resNormal); }),
            expect);
}

// Texts never break the line structure: control characters in caret
// notation, and every caret of the text itself followed by a space, so that
// the notation can be undone.
TEST(WriteItemsTest, ControlCharactersInCaretNotation) {
  struct Case {
    std::string text;
    const char* line;
  } cases[] = {
      {"B\nOCK2", "B^JOCK2"},
      {"CR\rLF\n", "CR^MLF^J"},
      {"A\tB", "A^IB"},
      {std::string("NUL\0X", 5), "NUL^@X"},
      {"10^3", "10^ 3"},
      {"^J", "^ J"},        // the two characters, not a line feed
      {"^\n", "^ ^J"},
      {"^ ^^", "^  ^ ^ "},  // a caret and a space stay two characters
      {"ends^", "ends^ "},
      {"plain text", "plain text"},
  };
  for (const Case& c : cases) {
    ItemList list(withText(1, c.text));
    EXPECT_EQ(written([&](std::FILE* f) { writeItems(list.head(), f, 3, 6); }),
              std::string("  1\r\n") + c.line + "\r\n")
        << c.line;
  }
}

TEST(WriteItemsTest, PointDimensionAndDigitsApplyToEveryCoordinate) {
  ItemList list(withPoint(11, 1.5, 2.25, 9));
  list.append(withPoint(1011, 1, 2, 3));
  EXPECT_EQ(written([&](std::FILE* f) { writeItems(list.head(), f, 2, 1); }),
            " 11\r\n1.5\r\n 21\r\n2.2\r\n1011\r\n1.0\r\n1021\r\n2.0\r\n");
  EXPECT_EQ(written([&](std::FILE* f) { writeItems(nullptr, f, 3, 6); }), "");
}

// ---------------------------------------------------------------------------
// Whole files

namespace {

// A parsed DXF file: group code / value pairs, split into its sections.
using Pairs = std::vector<std::pair<int, std::string>>;
struct ParsedDxf {
  std::map<std::string, Pairs> header;                      // "$NAME" -> pairs
  std::map<std::string, std::map<std::string, Pairs>> tables;  // table -> entry name -> pairs
  std::map<std::string, std::vector<Pairs>> blocks;         // name -> BLOCK ... ENDBLK
  std::vector<Pairs> entities;
};

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ')) s.pop_back();
  size_t b = s.find_first_not_of(' ');
  return b == std::string::npos ? std::string() : s.substr(b);
}

Pairs readPairs(const std::string& path) {
  std::istringstream in(readAll(path));
  Pairs pairs;
  std::string code, value;
  while (std::getline(in, code) && std::getline(in, value)) {
    if (!value.empty() && value.back() == '\r') value.pop_back();
    pairs.emplace_back(std::stoi(trimmed(code)), value);
    if (pairs.back().first == 0 && value == "EOF") break;
  }
  return pairs;
}

// Groups starting at each pair with code `lead`.
std::vector<Pairs> split(const Pairs& p, size_t from, size_t to, int lead) {
  std::vector<Pairs> out;
  for (size_t i = from; i < to; ++i) {
    if (p[i].first == lead || out.empty()) out.emplace_back();
    out.back().push_back(p[i]);
  }
  return out;
}

std::string valueOf(const Pairs& group, int code) {
  for (const auto& [c, v] : group) {
    if (c == code) return trimmed(v);
  }
  return {};
}

ParsedDxf parseDxf(const std::string& path) {
  Pairs p = readPairs(path);
  ParsedDxf d;
  for (size_t i = 0; i + 1 < p.size(); ++i) {
    if (p[i].first != 0 || p[i].second != "SECTION") continue;
    std::string section = p[i + 1].second;
    size_t from = i + 2, to = from;
    while (to < p.size() && !(p[to].first == 0 && p[to].second == "ENDSEC")) ++to;
    if (section == "HEADER") {
      for (Pairs& g : split(p, from, to, 9)) {
        std::string name = g.front().second;
        g.erase(g.begin());
        d.header[name] = g;
      }
    } else if (section == "TABLES") {
      std::string table;
      for (Pairs& g : split(p, from, to, 0)) {
        if (g.front().second == "TABLE") table = valueOf(g, 2);
        else if (g.front().second != "ENDTAB") d.tables[table][valueOf(g, 2)] = g;
      }
    } else if (section == "BLOCKS") {
      std::string block;
      for (Pairs& g : split(p, from, to, 0)) {
        if (g.front().second == "BLOCK") block = valueOf(g, 2);
        d.blocks[block].push_back(g);
      }
    } else if (section == "ENTITIES") {
      d.entities = split(p, from, to, 0);
    }
    i = to;
  }
  return d;
}

bool isTextGroup(int code) { return ctypeOf(code) == ctString; }

// Numbers as numbers: equal within half a unit of the reference's last
// printed digit.
bool sameValue(int code, const std::string& ref, const std::string& ours) {
  if (isTextGroup(code)) return ref == ours;
  std::string r = trimmed(ref), o = trimmed(ours);
  char* end = nullptr;
  double a = std::strtod(r.c_str(), &end);
  if (end == r.c_str()) return r == o;
  double b = std::strtod(o.c_str(), &end);
  if (end == o.c_str()) return false;
  size_t dot = r.find('.');
  size_t exp = r.find_first_of("eE");
  int decimals = dot == std::string::npos ? 0 : static_cast<int>((exp == std::string::npos ? r.size() : exp) - dot - 1);
  double tolerance = 0.5 * std::pow(10.0, -decimals) * 1.001 + 1e-12 * std::fabs(a);
  if (exp != std::string::npos) tolerance = 1e-6 * std::fabs(a);
  return std::fabs(a - b) <= tolerance;
}

// Groups our output carries where the CAD application leaves the group out
// because it holds the DXF default: accepted when the value is that default
// (0 for flags, counts, angles, offsets and points, 1 for scales, width
// factors and the extrusion's Z, STANDARD for the text style).
bool isDefaultValue(int code, const std::string& value) {
  if (code == 7) return value == "STANDARD";
  if (code == 1 || code == 3) return value.empty();  // no text, no dimension style
  if (isTextGroup(code)) return false;
  double v = std::strtod(trimmed(value).c_str(), nullptr);
  return v == 0.0 || v == 1.0;
}

// Values that differ on purpose or by a known difference of the reading
// layer (the rule table above the sample test).
bool ruleAccepts(const std::string& type, int code, const std::string& ours) {
  // No shape file among the samples: the shape keeps its FONT*NUMBER name.
  if (type == "SHAPE" && code == 2) return ours.find('*') != std::string::npos;
  return false;
}

// Compares two groups (an entity, a table entry, a header variable): every
// pair of the reference must be in ours, the k-th pair of a code matching
// the k-th of ours; ours may carry more pairs only as defaults (above).
// `ignored` names codes the comparison leaves to the rule table.
void expectSameGroup(const Pairs& ref, const Pairs& ours, const std::string& where,
                     const std::set<int>& ignored = {}) {
  std::map<int, std::vector<std::string>> r, o;
  for (const auto& [c, v] : ref) r[c].push_back(v);
  for (const auto& [c, v] : ours) o[c].push_back(v);
  for (const auto& [code, values] : r) {
    if (ignored.count(code)) continue;
    const auto& mine = o[code];
    for (size_t k = 0; k < values.size(); ++k) {
      if (k >= mine.size()) {
        ADD_FAILURE() << where << ": group " << code << " (" << values[k] << ") missing";
      } else {
        EXPECT_TRUE(sameValue(code, values[k], mine[k]) ||
                    ruleAccepts(ref.front().second, code, mine[k]))
            << where << ": group " << code << " is " << mine[k] << ", expected " << values[k];
      }
    }
  }
  for (const auto& [code, values] : o) {
    if (ignored.count(code)) continue;
    size_t have = r.count(code) ? r[code].size() : 0;
    for (size_t k = have; k < values.size(); ++k) {
      EXPECT_TRUE(isDefaultValue(code, values[k]))
          << where << ": extra group " << code << " (" << values[k] << ")";
    }
  }
}

// Writes a drawing loaded by the access layer; the blocks and entities come
// from the drawing itself, as the decoder gives them back from a member.
std::string writeSampleDxf(const std::string& dwg, const std::string& out, int digits) {
  resetRunSettings();
  runSettings.dxfDigits = static_cast<int16_t>(digits);
  runSettings.extractTool = true;
  runSettings.xdataApps.append(newItem(ctString))->text = "*";
  EXPECT_TRUE(drawingLoaded(loadDrawing(dwg, accessOptionsOf(runSettings)))) << dwg;
  DrawingReadSource source;
  EXPECT_TRUE(writeDxf(outputFor(testRun().output, runSettings), out, true, source).isOk());
  closeDrawing();
  return out;
}

class DxfFileTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty()) << "no scratch directory";
    resetRun(testRun());
  }
  void TearDown() override {
    resetRun(testRun());
    drawingState.kit.tables.clear();
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  TempDir scratch_{"qorDxf"};
  std::string dir_ = scratch_.path();
};

}  // namespace

// Intended differences between our DXF of a sample drawing and the DXF the
// CAD application wrote from it:
//   header  $AXISMODE, $AXISUNIT, $FASTZOOM, $FLATLAND: not system variables
//           of our table, never written;
//           $PLINEWID: never written to a DXF header (its table flags);
//           releases below 10: the view variables $VIEWDIR, the USERI/USERR
//           variables exist from release 10 in our table; $SNAPSTYLE is the
//           older spelling of $SNAPSTYL;
//           release 10: the application writes $UCSXORI/$UCSYORI for
//           $UCSXDIR/$UCSYDIR and no $WORLDVIEW;
//           $TDUPDATE, $TDINDWG, $TDUSRTIMER: the DXF was written in another
//           session than the last save of the DWG (only $TDCREATE is compared);
//           variables we write that the application does not are accepted.
//   tables  table counts include deleted entries.
//   blocks  the application repeats the block name in group 3 of BLOCK.
//   entities our lists may carry groups the application leaves out as
//           defaults (isDefaultValue);
//           SHAPE: no shape file is among the samples, so the name stays in
//           its FONT*NUMBER form.
// Every entity, block and table entry is compared; nothing is skipped.
TEST_F(DxfFileTest, SampleDrawingsMatchTheApplicationsDxf) {
  QOR_NEED_SAMPLES();
  const std::set<std::string> neverWritten = {"$AXISMODE", "$AXISUNIT", "$FASTZOOM",
                                              "$FLATLAND", "$PLINEWID"};
  const std::set<std::string> before10 = {"$VIEWDIR", "$SNAPSTYLE", "$USERI1", "$USERI2",
                                          "$USERI3", "$USERI4", "$USERI5", "$USERR1",
                                          "$USERR2", "$USERR3", "$USERR4", "$USERR5"};
  const std::set<std::string> release10 = {"$UCSXORI", "$UCSYORI"};
  const std::set<std::string> otherSession = {"$TDUPDATE", "$TDINDWG", "$TDUSRTIMER"};
  const char* samples[] = {"r2.6/dim", "r2.6/entities", "r9/entities", "r10/entities",
                           "r12/entities-2d", "r12/entities-3d"};
  for (const char* sample : samples) {
    SCOPED_TRACE(sample);
    std::string base = samplesDir() + "/" + sample;
    std::string out = writeSampleDxf(base + ".dwg", path("sample.dxf"), 16);
    expectEzdxfClean(out);
    ParsedDxf ref = parseDxf(base + ".dxf");
    ParsedDxf ours = parseDxf(out);
    std::string version = valueOf(ref.header["$ACADVER"], 1);

    for (const auto& [name, pairs] : ref.header) {
      if (neverWritten.count(name) || otherSession.count(name)) continue;
      if (version < "AC1006" && before10.count(name)) continue;
      if (version == "AC1006" && release10.count(name)) continue;
      ASSERT_TRUE(ours.header.count(name)) << name << " missing";
      expectSameGroup(pairs, ours.header[name], name);
    }

    for (const auto& [table, entries] : ref.tables) {
      for (const auto& [entry, pairs] : entries) {
        ASSERT_TRUE(ours.tables[table].count(entry)) << table << " " << entry << " missing";
        expectSameGroup(pairs, ours.tables[table][entry], table + " " + entry);
      }
      EXPECT_EQ(ours.tables[table].size(), entries.size()) << table;
    }

    EXPECT_EQ(ours.blocks.size(), ref.blocks.size());
    for (const auto& [name, entities] : ref.blocks) {
      ASSERT_TRUE(ours.blocks.count(name)) << "block " << name << " missing";
      const auto& mine = ours.blocks[name];
      ASSERT_EQ(mine.size(), entities.size()) << "block " << name;
      for (size_t i = 0; i < entities.size(); ++i) {
        std::string where = "block " + name + " entity " + std::to_string(i);
        EXPECT_EQ(mine[i].front().second, entities[i].front().second) << where;
        expectSameGroup(entities[i], mine[i], where, i == 0 ? std::set<int>{3} : std::set<int>{});
      }
    }

    ASSERT_EQ(ours.entities.size(), ref.entities.size());
    for (size_t i = 0; i < ref.entities.size(); ++i) {
      std::string where = "entity " + std::to_string(i) + " " + ref.entities[i].front().second;
      EXPECT_EQ(ours.entities[i].front().second, ref.entities[i].front().second) << where;
      expectSameGroup(ref.entities[i], ours.entities[i], where);
    }
  }
}

TEST_F(DxfFileTest, Release12StartOfFileByteForByte) {
  QOR_NEED_SAMPLES();
  std::string out = writeSampleDxf(samplesDir() + "/r12/entities-2d.dwg", path("a.dxf"), 6);
  const char* start =
      "  0\r\nSECTION\r\n  2\r\nHEADER\r\n  9\r\n$ACADVER\r\n  1\r\nAC1009\r\n"
      "  9\r\n$INSBASE\r\n 10\r\n0.0\r\n 20\r\n0.0\r\n 30\r\n0.0\r\n";
  std::string text = readAll(out);
  EXPECT_EQ(text.substr(0, std::strlen(start)), start);
  EXPECT_EQ(text.substr(text.size() - 23), "  0\r\nENDSEC\r\n  0\r\nEOF\r\n");
  // Every line ends with CR LF.
  for (size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1)) {
    ASSERT_EQ(text[i - 1], '\r') << "at byte " << i;
  }
}

namespace {

// The header, tables and (with haveProto) the entities of a sample drawing,
// with the blocks and entities of `source`.
std::string writeWithSource(const std::string& out, ListDrawingSource& source, bool haveProto,
                            int digits, const std::function<void()>& change = {}) {
  runSettings.dxfDigits = static_cast<int16_t>(digits);
  runSettings.xdataApps.append(newItem(ctString))->text = "*";
  EXPECT_TRUE(drawingLoaded(loadDrawing(samplesDir() + "/r12/entities-2d.dwg", accessOptionsOf(runSettings))));
  if (change) change();
  EXPECT_TRUE(writeDxf(outputFor(testRun().output, runSettings), out, haveProto, source).isOk());
  closeDrawing();
  return readAll(out);
}

KitTableEntry appid(const std::string& name) {
  KitTableEntry e;
  e.kind = kitAppidTable;
  e.name = name;
  e.flags = 64;
  e.link = -1;
  return e;
}

ItemList entity(const char* type, std::initializer_list<std::pair<int, const char*>> texts) {
  ItemList list(newItem(0));
  list.head()->text = type;
  list.append(newItem(8))->text = "0";
  for (const auto& [code, text] : texts) list.append(newItem(code))->text = text;
  return list;
}

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t i = text.find(what); i != std::string::npos; i = text.find(what, i + 1)) ++n;
  return n;
}

}  // namespace

TEST_F(DxfFileTest, ReservedAppidSlotsHoldTheFirstFifteenApplications) {
  QOR_NEED_SAMPLES();
  ListDrawingSource source;
  std::string text = writeWithSource(path("apps.dxf"), source, false, 6, [] {
    auto& apps = drawingState.kit.tables[kitAppidTable];
    apps.resize(1);  // ACAD
    for (int i = 1; i <= 16; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "APP%02d", i);
      apps.push_back(appid(name));
    }
    apps[3].deleted = true;  // APP03 is not written and takes no slot
  });
  size_t table = text.find("  2\r\nAPPID\r\n  70\r\n    15\r\n");
  ASSERT_NE(table, std::string::npos);
  size_t first = table + std::strlen("  2\r\nAPPID\r\n  70\r\n    15\r\n");
  std::string slot0 = text.substr(first, dxfAppidSlotBytes);
  EXPECT_EQ(slot0, "  0\r\nAPPID\r\n  2\r\nACAD\r\n 70\r\n   64" + std::string(29, ' ') + "\r\n");
  // Fifteen slots, then the end of the table.
  EXPECT_EQ(text.substr(first + 15 * dxfAppidSlotBytes, 13), "  0\r\nENDTAB\r\n");
  for (int i = 0; i < 15; ++i) {
    std::string slot = text.substr(first + i * dxfAppidSlotBytes, dxfAppidSlotBytes);
    EXPECT_EQ(slot.substr(0, 17), "  0\r\nAPPID\r\n  2\r\n") << "slot " << i;
    EXPECT_EQ(slot.substr(62), "\r\n");
  }
  EXPECT_NE(text.find("APP15"), std::string::npos);
  EXPECT_EQ(text.find("APP03"), std::string::npos);
  EXPECT_EQ(text.find("APP16"), std::string::npos);  // the 16th live application id
  expectEzdxfClean(path("apps.dxf"));
}

TEST_F(DxfFileTest, UnusedAppidSlotsStayComments) {
  QOR_NEED_SAMPLES();
  ListDrawingSource source;
  std::string text = writeWithSource(path("one.dxf"), source, false, 6, [] {
    // Longer than any name the CAD application allows: 33 characters fill
    // a slot to its last CR LF, 34 would not fit.
    drawingState.kit.tables[kitAppidTable].push_back(appid(std::string(33, 'L')));
    drawingState.kit.tables[kitAppidTable].push_back(appid(std::string(34, 'X')));
  });
  EXPECT_EQ(countOf(text, "  0\r\nAPPID\r\n"), 2u);  // ACAD and the 33 L
  EXPECT_NE(text.find("  2\r\n" + std::string(33, 'L') + "\r\n 70\r\n   64\r\n"), std::string::npos);
  EXPECT_EQ(text.find("XXXX"), std::string::npos);
  EXPECT_EQ(countOf(text, "999\r\nAppid slot" + std::string(47, ' ') + "\r\n"), 13u);
  expectEzdxfClean(path("one.dxf"));
  text = writeWithSource(path("one.dxf"), source, false, 6);
  EXPECT_EQ(countOf(text, "  0\r\nAPPID\r\n"), 1u);  // ACAD
  EXPECT_EQ(countOf(text, "999\r\nAppid slot" + std::string(47, ' ') + "\r\n"), 14u);
  expectEzdxfClean(path("one.dxf"));
  // With a prototype the table is the drawing's own.
  ListDrawingSource again;
  text = writeWithSource(path("proto.dxf"), again, true, 6);
  EXPECT_NE(text.find("  2\r\nAPPID\r\n  70\r\n     1\r\n  0\r\nAPPID\r\n  2\r\nACAD\r\n 70\r\n    64\r\n"
                      "  0\r\nENDTAB\r\n"),
            std::string::npos);
  EXPECT_EQ(text.find("Appid slot"), std::string::npos);
}

TEST_F(DxfFileTest, ExtentsOfANewDrawingInExponentForm) {
  QOR_NEED_SAMPLES();
  auto huge = [] {
    for (int i = 0; i < 3; ++i) {
      drawingState.kit.header.vars.extmin[i] = 1e20;
      drawingState.kit.header.vars.extmax[i] = -1e20;
    }
  };
  ListDrawingSource s6, s1;
  std::string six = writeWithSource(path("six.dxf"), s6, true, 6, huge);
  EXPECT_NE(six.find("$EXTMIN\r\n 10\r\n1.000000E+020\r\n 20\r\n1.000000E+020\r\n 30\r\n"
                     "1.000000E+020\r\n  9\r\n$EXTMAX\r\n 10\r\n-1.000000E+020\r\n"),
            std::string::npos);
  std::string one = writeWithSource(path("one.dxf"), s1, true, 1, huge);
  EXPECT_NE(one.find("$EXTMIN\r\n 10\r\n1.0E+020\r\n 20\r\n1.0E+020\r\n 30\r\n1.0E+020\r\n"),
            std::string::npos);
  expectEzdxfClean(path("six.dxf"));
}

TEST_F(DxfFileTest, Release10OutputLeavesOutTheRelease12Parts) {
  QOR_NEED_SAMPLES();
  ListDrawingSource source;
  source.entities.push_back(entity("LINE", {}));
  Item* p = source.entities.back().append(newItem(10));
  p->value.point[2] = 4;
  std::string text =
      writeWithSource(path("r10.dxf"), source, true, 6, [] { drawingState.kit.header.kitVersion = 3; });
  EXPECT_NE(text.find("$ACADVER\r\n  1\r\nAC1006\r\n"), std::string::npos);
  EXPECT_NE(text.find("$INSBASE\r\n 10\r\n0.0\r\n 20\r\n0.0\r\n 30\r\n0.0\r\n  9\r\n"),
            std::string::npos);
  size_t ext = text.find("$EXTMIN\r\n");
  ASSERT_NE(ext, std::string::npos);
  std::string extmin = text.substr(ext, text.find("  9\r\n", ext) - ext);
  EXPECT_EQ(countOf(extmin, " 20\r\n"), 1u);
  EXPECT_EQ(countOf(extmin, " 30\r\n"), 0u);
  for (const char* gone : {"$DIMSTYLE", "$TILEMODE", "$PEXTMIN", "$DIMGAP", "APPID", "DIMSTYLE"}) {
    EXPECT_EQ(text.find(gone), std::string::npos) << gone;
  }
  EXPECT_NE(text.find("$HANDLING\r\n"), std::string::npos);
  EXPECT_EQ(countOf(text, "  9\r\n$"), 108u);  // all that release 10 keeps
  EXPECT_NE(text.find("  0\r\nLINE\r\n  8\r\n0\r\n 10\r\n0.0\r\n 20\r\n0.0\r\n 30\r\n4.0\r\n"),
            std::string::npos);
  expectEzdxfClean(path("r10.dxf"));
}

TEST_F(DxfFileTest, HeaderVariablesTakeTheirDxfForms) {
  QOR_NEED_SAMPLES();
  ListDrawingSource source;
  std::string text = writeWithSource(path("h.dxf"), source, true, 6, [] {
    drawingState.kit.header.vars.angbase = M_PI / 4;
    drawingState.kit.header.vars.cecolor = 5;
    std::strcpy(drawingState.kit.header.vars.menuname, "ACAD");
  });
  EXPECT_NE(text.find("  9\r\n$ANGBASE\r\n 50\r\n45.0\r\n"), std::string::npos);
  EXPECT_NE(text.find("  9\r\n$CECOLOR\r\n 62\r\n     5\r\n"), std::string::npos);
  EXPECT_NE(text.find("  9\r\n$MENU\r\n  1\r\nACAD\r\n"), std::string::npos);
  EXPECT_NE(text.find("  9\r\n$CLAYER\r\n  8\r\n0\r\n"), std::string::npos);
  EXPECT_NE(text.find("  9\r\n$CELTYPE\r\n  6\r\nBYLAYER\r\n"), std::string::npos);
  EXPECT_NE(text.find("  9\r\n$TEXTSTYLE\r\n  7\r\nSTANDARD\r\n"), std::string::npos);
  // Dates with nine decimals whatever the digits asked for.
  size_t td = text.find("$TDCREATE\r\n 40\r\n");
  ASSERT_NE(td, std::string::npos);
  std::string date = text.substr(td + 16, text.find("\r\n", td + 16) - td - 16);
  EXPECT_LE(date.size() - date.find('.') - 1, 9u);
  EXPECT_GT(date.size() - date.find('.') - 1, 6u);
  for (const char* never : {"$PLINEWID", "$PLINEGEN", "$PSLTSCALE", "$CVPORT", "$VIEWCTR",
                            "$SNAPMODE", "$HANDLES", "$MENUNAME"}) {
    EXPECT_EQ(text.find(std::string(never) + "\r\n"), std::string::npos) << never;
  }
  EXPECT_EQ(countOf(text, "  9\r\n$"), 131u);  // all that release 12 keeps
}

TEST_F(DxfFileTest, TablesWriteLiveOwnEntriesInDxfConventions) {
  QOR_NEED_SAMPLES();
  ListDrawingSource source;
  std::string text = writeWithSource(path("t.dxf"), source, true, 6, [] {
    auto& layers = drawingState.kit.tables[kitLayerTable];
    KitTableEntry off = layers[0];
    off.name = "OFF";
    off.color = -3;
    KitTableEntry byBlock = layers[0];
    byBlock.name = "BYB";
    byBlock.color = -1;
    KitTableEntry gone = layers[0];
    gone.name = "GONE";
    gone.deleted = true;
    KitTableEntry xref = layers[0];
    xref.name = "XR|L";
    xref.flags = 0x30;
    xref.link = 0;
    layers.push_back(off);
    layers.push_back(byBlock);
    layers.push_back(gone);
    layers.push_back(xref);
  });
  EXPECT_NE(text.find("  2\r\nLAYER\r\n  70\r\n     6\r\n"), std::string::npos);  // all entries counted
  EXPECT_NE(text.find("  0\r\nLAYER\r\n  2\r\nOFF\r\n 70\r\n     0\r\n 62\r\n    -3\r\n"),
            std::string::npos);
  EXPECT_NE(text.find("  2\r\nBYB\r\n 70\r\n     0\r\n 62\r\n     0\r\n  6\r\nCONTINUOUS\r\n"),
            std::string::npos);
  EXPECT_EQ(text.find("GONE"), std::string::npos);
  EXPECT_EQ(text.find("XR|L"), std::string::npos);
  // The shape-file style is written without its name.
  EXPECT_NE(text.find("  0\r\nSTYLE\r\n  2\r\n\r\n 70\r\n    65\r\n"), std::string::npos);
  expectEzdxfClean(path("t.dxf"));
}

// The prototype drawing's VIEWPORTs (the drawing's paper-space viewports)
// follow the decoded entities in both programs; nothing else of the
// prototype is written.
TEST_F(DxfFileTest, BothProgramsWriteThePrototypesViewports) {
  QOR_NEED_SAMPLES();
  for (bool extractTool : {true, false}) {
    resetRunSettings();
    runSettings.extractTool = extractTool;
    runSettings.dxfDigits = 6;
    runSettings.xdataApps.append(newItem(ctString))->text = "*";
    ListDrawingSource source;
    source.entities.push_back(entity("LINE", {}));
    ASSERT_TRUE(drawingLoaded(loadDrawing(samplesDir() + "/r12/ACEB10.dwg", accessOptionsOf(runSettings))));
    EXPECT_TRUE(writeDxf(outputFor(testRun().output, runSettings), path("p.dxf"), true, source).isOk());
    closeDrawing();
    std::string text = readAll(path("p.dxf"));
    std::string entities = text.substr(text.find("ENTITIES\r\n"));
    EXPECT_EQ(countOf(entities, "\r\n  0\r\n"), 4u) << extractTool;  // LINE, VIEWPORT, ENDSEC, EOF
    EXPECT_LT(entities.find("  0\r\nLINE\r\n"), entities.find("  0\r\nVIEWPORT\r\n")) << extractTool;
    EXPECT_NE(entities.find(" 67\r\n     1\r\n 10\r\n28.566071\r\n"), std::string::npos);
    EXPECT_NE(entities.find(" 68\r\n     1\r\n 69\r\n     1\r\n1001\r\nACAD\r\n1000\r\nMVIEW\r\n"),
              std::string::npos);
  }
  resetRunSettings();
  expectEzdxfClean(path("p.dxf"));
}

// A BLOCK without a name gets its block's. SHAPE names are written as the
// source gives them: the decoder has named the shapes from their shape files
// already, and a name it could not find is not looked for again (nor its
// unreadable shape file reported twice).
TEST_F(DxfFileTest, BlocksGetTheirNameAndShapesKeepTheirs) {
  QOR_NEED_SAMPLES();
  std::string cwd = std::filesystem::current_path();
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  // A shape file that cannot be read (it counts no shapes).
  std::ofstream("GDT.SHX", std::ios::binary) << std::string("AutoCAD-86 shapes 1.0\r\n\x1a\x0c\0\x0c\0\0\0", 30);
  ListDrawingSource source;
  source.blocks.push_back({0, "PART", {}});
  source.blocks[0].entities.push_back(entity("BLOCK", {}));
  source.blocks[0].entities.push_back(entity("SHAPE", {{2, "FLAT"}}));
  source.blocks[0].entities.push_back(entity("ENDBLK", {}));
  source.entities.push_back(entity("SHAPE", {{2, "GDT*12"}}));
  std::string text;
  {
    ConsoleCapture out;
    text = writeWithSource(path("b.dxf"), source, true, 6);
    EXPECT_EQ(out.out, "");
  }
  EXPECT_NE(text.find("BLOCKS\r\n  0\r\nBLOCK\r\n  2\r\nPART\r\n  8\r\n0\r\n  0\r\nSHAPE\r\n  8\r\n0\r\n"
                      "  2\r\nFLAT\r\n  0\r\nENDBLK\r\n"),
            std::string::npos);
  EXPECT_NE(text.find("  0\r\nSHAPE\r\n  8\r\n0\r\n  2\r\nGDT*12\r\n"), std::string::npos);
  EXPECT_EQ(chdir(cwd.c_str()), 0);
}

// The DXF writer takes each entity as it is decoded, as the DWG writer does:
// a drawing of millions of entities is never held whole. A source that
// hands out its lists one by one (and refuses to give them all at once)
// gets every entity into the file, in order.
TEST_F(DxfFileTest, EntitiesAreWrittenAsTheyAreDecoded) {
  QOR_NEED_SAMPLES();
  struct OneByOne : DrawingSource {
    int blockCount() const override { return 1; }
    uint8_t blockFlags(int) const override { return 0; }
    std::string blockName(int) const override { return "PART"; }
    bool drawingEntities(std::vector<ItemList>&) override {
      ADD_FAILURE() << "the drawing's entities asked for all at once";
      return false;
    }
    bool blockEntities(int, std::vector<ItemList>&) override {
      ADD_FAILURE() << "a block's entities asked for all at once";
      return false;
    }
    bool eachDrawingEntity(const EachEntity& each) override {
      for (int i = 0; i < 1000; ++i) {
        ItemList line = entity("LINE", {});
        line.append(newItem(10))->value.point[0] = i;
        each(line);
      }
      return true;
    }
    bool eachBlockEntity(int, const EachEntity& each) override {
      for (const char* type : {"BLOCK", "CIRCLE", "ENDBLK"}) {
        ItemList l = entity(type, {});
        each(l);
      }
      return true;
    }
  } source;
  resetRunSettings();
  runSettings.dxfDigits = 6;
  ASSERT_TRUE(drawingLoaded(loadDrawing(samplesDir() + "/r12/entities-2d.dwg", accessOptionsOf(runSettings))));
  EXPECT_TRUE(writeDxf(outputFor(testRun().output, runSettings), path("s.dxf"), false, source).isOk());
  closeDrawing();
  std::string text = readAll(path("s.dxf"));
  EXPECT_NE(text.find("  0\r\nBLOCK\r\n  2\r\nPART\r\n  8\r\n0\r\n  0\r\nCIRCLE\r\n"), std::string::npos);
  std::string entities = text.substr(text.find("ENTITIES\r\n"));
  EXPECT_EQ(countOf(entities, "  0\r\nLINE\r\n"), 1000u);
  EXPECT_LT(entities.find(" 10\r\n998.0\r\n"), entities.find(" 10\r\n999.0\r\n"));
}

// A DIMENSION gets the groups of its type only, as the CAD application's
// DXF files of the samples have them (a strict reader refuses a radius
// group 40 on an aligned dimension); a group of another type that holds a
// value is still written, so that nothing is lost.
TEST_F(DxfFileTest, DimensionsGetTheGroupsOfTheirType) {
  QOR_NEED_SAMPLES();
  struct Case {
    int flags;
    const char* groups;  // the point and real groups written, in order
  } cases[] = {
      {0, "10 11 12 13 14 50 52"},        {1, "10 11 12 13 14 52"},     {2 | 128, "10 11 12 13 14 15 16"},
      {3, "10 11 12 15 40"},              {4 | 32, "10 11 12 15 40"},   {5, "10 11 12 13 14 15"},
      {6 | 64, "10 11 12 13 14"},         {9, "10 11 12 13 14 15 16 40 50 52"},
  };
  ListDrawingSource source;
  for (const Case& c : cases) {
    ItemBuilder b("DIMENSION");
    b.text(8, "0").text(2, "*D1");
    for (int code : {10, 11, 12}) b.point(code, 1.0, 2.0, 0.0);
    b.i16(70, static_cast<int16_t>(c.flags));
    for (int code : {13, 14, 15, 16}) b.point(code, 0.0, 0.0, 0.0);
    for (int code : {40, 50, 52}) b.real(code, 0.0);
    source.entities.push_back(b.take());
  }
  // An aligned dimension whose drawing holds a leader length keeps it.
  ItemBuilder kept("DIMENSION");
  kept.text(8, "0").text(2, "*D1").i16(70, 1).point(15, 0.0, 0.0, 3.0).real(40, 2.5);
  source.entities.push_back(kept.take());
  writeWithSource(path("dim.dxf"), source, true, 6);
  DxfFile f;
  ASSERT_TRUE(readDxf(path("dim.dxf"), &f));
  std::vector<std::string> written;
  for (const DxfGroup& e : f.entities) {
    if (dxfTrim(e[0].value) != "DIMENSION") continue;
    std::string groups;
    for (const DxfPair& p : e)
      if ((p.code >= 10 && p.code <= 16) || p.code == 40 || p.code == 50 || p.code == 52)
        groups += (groups.empty() ? "" : " ") + std::to_string(p.code);
    written.push_back(groups);
  }
  ASSERT_EQ(written.size(), std::size(cases) + 1);
  for (size_t k = 0; k < std::size(cases); ++k) EXPECT_EQ(written[k], cases[k].groups) << "flags " << cases[k].flags;
  EXPECT_EQ(written.back(), "15 40");
  expectEzdxfClean(path("dim.dxf"));
}

// Empty texts that would name nothing: a DIMENSION's style name when it has
// no dimension style of its own (no DIMSTYLE entry has the empty name), and
// the handle of no digits a damaged drawing gives (DXF readers refuse the
// file). Other empty texts, such as an ATTDEF without prompt, are written;
// a DIMENSION's stored text of one space is an empty text, as the CAD
// application writes it.
TEST_F(DxfFileTest, EmptyStyleNameAndHandleAreLeftOut) {
  QOR_NEED_SAMPLES();
  ListDrawingSource source;
  source.entities.push_back(entity("DIMENSION", {{2, "*D1"}, {3, ""}, {1, "<>"}}));
  source.entities.push_back(entity("DIMENSION", {{2, "*D2"}, {3, "ISO"}, {1, " "}}));
  source.entities.push_back(entity("ATTDEF", {{1, ""}, {2, "TAG"}, {3, ""}, {7, "STANDARD"}}));
  source.entities.push_back(entity("LINE", {{5, ""}}));
  source.entities.push_back(entity("LINE", {{5, "2A"}}));
  std::string text = writeWithSource(path("d.dxf"), source, true, 6);
  std::string entities = text.substr(text.find("ENTITIES\r\n"));
  EXPECT_NE(entities.find("DIMENSION\r\n  8\r\n0\r\n  2\r\n*D1\r\n  1\r\n<>\r\n"), std::string::npos);
  EXPECT_NE(entities.find("  2\r\n*D2\r\n  3\r\nISO\r\n  1\r\n\r\n"), std::string::npos);
  EXPECT_NE(entities.find("  2\r\nTAG\r\n  3\r\n\r\n  7\r\n"), std::string::npos);
  EXPECT_NE(entities.find("LINE\r\n  8\r\n0\r\n  0\r\nLINE\r\n  8\r\n0\r\n  5\r\n2A\r\n"),
            std::string::npos);
  expectEzdxfClean(path("d.dxf"));
}

// A damaged library may hold names with line breaks: the file still parses,
// in ezdxf too.
TEST_F(DxfFileTest, NamesWithLineBreaksKeepTheFileReadable) {
  QOR_NEED_SAMPLES();
  ListDrawingSource source;
  source.blocks.push_back({0, "B\nOCK2", {}});
  source.blocks[0].entities.push_back(entity("BLOCK", {}));
  source.blocks[0].entities.push_back(entity("ENDBLK", {}));
  source.entities.push_back(entity("TEXT", {{1, "two\r\nlines"}, {7, "STANDARD"}}));
  source.entities.push_back(entity("INSERT", {{2, "B\nOCK2"}}));
  std::string text = writeWithSource(path("c.dxf"), source, true, 6);
  EXPECT_NE(text.find("  0\r\nBLOCK\r\n  2\r\nB^JOCK2\r\n"), std::string::npos);
  EXPECT_NE(text.find("  1\r\ntwo^M^Jlines\r\n"), std::string::npos);
  EXPECT_NE(text.find("  2\r\nB^JOCK2\r\n"), text.rfind("  2\r\nB^JOCK2\r\n"));
  expectEzdxfClean(path("c.dxf"));
}

TEST_F(DxfFileTest, OutputFailures) {
  QOR_NEED_SAMPLES();
  ListDrawingSource source;
  {
    ConsoleCapture cap;
    runSettings.dxfDigits = 6;
    EXPECT_TRUE(drawingLoaded(loadDrawing(samplesDir() + "/r12/entities-2d.dwg", accessOptionsOf(runSettings))));
    Status full = writeDxf(outputFor(testRun().output, runSettings), "\\DEV\\FULL", true, source);
    EXPECT_EQ(full.exitCode(), -1);
    EXPECT_EQ(full.message(), "\nCannot write to temporary file \\DEV\\FULL.");
    std::string missing = path("NO/SUCH/DIR/X.DXF");
    Status unopened = writeDxf(outputFor(testRun().output, runSettings), missing, true, source);
    EXPECT_EQ(unopened.exitCode(), -1);
    EXPECT_EQ(unopened.message(), "\nCannot open " + missing + ".");
    EXPECT_EQ(cap.out, "");
    closeDrawing();
  }
}

TEST_F(DxfFileTest, EverySampleDrawingGivesADxfThatEzdxfAccepts) {
  QOR_NEED_SAMPLES();
  std::vector<std::filesystem::path> files;
  for (const std::string& file : sampleFiles()) {
    std::string out = path("s" + std::to_string(files.size()) + ".dxf");
    writeSampleDxf(file, out, 6);
    files.push_back(out);
  }
  expectEzdxfClean(files);
}
