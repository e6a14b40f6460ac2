// Drawing access over the DWG kit: item layouts built from kit records,
// handle texts, extended-data mapping, table limits, block names, system
// variables, and the entity walk's alternation rules on real drawings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/run_support.h"
#include "access/drawing_tables.h"
#include "access/entity_read.h"
#include "tests/entity_walk.h"
#include "access/sysvar_table.h"
#include "base/utils.h"
#include "dwgkit/dwg_layout.h"
#include "dwgkit/dwg_write.h"
#include "dwgkit/kit.h"
#include "library/lib_session.h"
#include "platform/console.h"
#include "platform/fatal.h"
#include "tests/test_support.h"
#include "base/run_settings.h"
#include "tools/run_reset.h"

namespace {

// Reduces a list to its group codes in list order, so that one comparison checks which groups are
// present, their order and any repeats. A null list gives an empty vector.
std::vector<int> codes(const Item* list) {
  std::vector<int> v;
  for (; list; list = list->next) v.push_back(list->code);
  return v;
}

// Gives the first item with that code, or null when there is none; several tests use the null to
// show that a group was left out.
const Item* itemAt(const Item* list, int code) {
  for (; list; list = list->next) {
    if (list->code == code) return list;
  }
  return nullptr;
}

// Runs `read`, expecting the failure that ends a run with `code` after
// `message`, handed up without a word printed.
template <class F>
void expectFailure(F read, int code, const std::string& message) {
  ConsoleCapture cap;
  Status failure = read().status();
  EXPECT_TRUE(failure.failed()) << "expected: " << message;
  EXPECT_EQ(failure.exitCode(), code);
  EXPECT_EQ(failure.message(), message);
  EXPECT_EQ(cap.out, "");
}

KitTableEntry entry(int kind, const std::string& name) {
  KitTableEntry e;
  e.kind = kind;
  e.name = name;
  return e;
}

// A drawing in hand made of fake tables: layers "0" and "WALLS", linetypes
// "CONTINUOUS" and "DASHED", style "STANDARD" (font "TXT"), block "B1",
// dimension style "DS".
class FakeDrawing : public ::testing::Test {
 protected:
  void SetUp() override { setRelease(4); }
  // drawingState is shared by the tests of this process, so the header values and run settings a
  // test changed are put back before the next one starts.
  void TearDown() override {
    closeDrawing();
    drawingState.kit.header = KitHeader{};
    resetRun(testRun());
  }
  // Starts again from a default header and default options, so a test may call it several times.
  // Anything a test sets in the header or the options has to be set after this call, or it is
  // lost.
  void setRelease(int kitVersion) {
    closeDrawing();
    resetRunSettings();
    drawingState.options = AccessOptions{};
    drawingState.kit.header = KitHeader{};
    drawingState.kit.header.kitVersion = kitVersion;
    drawingState.kit.header.vars.handles = 1;
    DrawingState& d = drawingState;
    d.versionCode = kitVersion + 7;
    d.tables[kitLayerTable] = {entry(kitLayerTable, "0"), entry(kitLayerTable, "WALLS")};
    d.tables[kitLinetypeTable] = {entry(kitLinetypeTable, "CONTINUOUS"),
                                  entry(kitLinetypeTable, "DASHED")};
    KitTableEntry st = entry(kitStyleTable, "STANDARD");
    st.fontFile = "TXT";
    d.tables[kitStyleTable] = {st};
    for (int k : {kitLayerTable, kitLinetypeTable, kitStyleTable}) d.loaded[k] = true;
    // Dimension styles and application names are filled in from kit version 4 on only, so tests
    // that need "DS" or "APP2" have to run with that version.
    if (kitVersion >= 4) {
      d.tables[kitDimstyleTable] = {entry(kitDimstyleTable, "DS")};
      d.tables[kitAppidTable] = {entry(kitAppidTable, "ACAD"), entry(kitAppidTable, "APP2")};
      d.loaded[kitDimstyleTable] = d.loaded[kitAppidTable] = true;
    }
    BlockEntry b;
    b.name = "B1";
    d.blocks = {b};
  }
  // The by-layer linetype is looked up for the version now in the header, so setRelease has to
  // come first; it keeps group 6 out of the layouts. The one significant handle byte, 0x2A, shows
  // up as "2A" in group 5.
  KitEntity entity(int type) {
    KitEntity e;
    e.type = type;
    e.linetype = kitLinetypeByLayer(drawingState.kit.header.kitVersion);
    e.handleLen = 1;
    e.handle[7] = 0x2A;
    return e;
  }
  // Converts under the fixed name {4, 0}, which the block test finds again in its -2 item. A
  // failed conversion is recorded as a test failure and gives an empty list, whose head has no
  // codes to compare.
  ItemList build(const KitEntity& e) {
    Result<ItemList> list = entityListFromKit(e, EntityName{4, 0});
    EXPECT_TRUE(list.isOk()) << list.status().message();
    return list.isOk() ? list.take() : ItemList();
  }
};

}  // namespace

// Zeros are dropped by hex digit, not by byte: 0x01, 0xA2 gives "1A2". Zeros after the first
// significant digit stay, so 0x0F, 0x00, 0x00 gives "F0000". A handle of zeros only gives an empty
// text, not "0".
TEST(HandleText, MostSignificantFirstWithoutLeadingZeros) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char* text;
  } cases[] = {
      {{0, 0, 0, 0, 0, 0, 0, 0}, ""},
      {{0, 0, 0, 0, 0, 0, 0x01, 0xA2}, "1A2"},
      {{0, 0, 0, 0, 0, 0, 0, 0x0A}, "A"},
      {{0, 0, 0, 0, 0, 0x0F, 0x00, 0x00}, "F0000"},
      {{0, 0, 0, 0, 0, 0x10, 0x00, 0x01}, "100001"},
      {{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}, "123456789ABCDEF0"},
  };
  for (const Case& c : cases) {
    // The span is made over exactly eight bytes without a check, so each case has to list all
    // eight.
    EXPECT_EQ(handleText(std::span<const uint8_t, 8>(c.bytes.data(), 8)), c.text);
  }
}

// One extended-data item that must convert.
ItemList xdataOf(const KitXdataItem& x) {
  Result<ItemList> item = xdataItemFromKit(x);
  EXPECT_TRUE(item.isOk()) << item.status().message();
  // A failed conversion still returns one blank item of the same group, so that callers can read
  // head() and the test goes on to its other checks.
  return item.isOk() ? item.take() : ItemList(newItem(x.group));
}

TEST_F(FakeDrawing, XdataItemsMapToGroupCodes) {
  KitXdataItem app;
  app.group = 1001;
  // Indexes count from 0 in the fixture's tables, so 1 is "APP2" among the application names and,
  // for the layer item below, "WALLS".
  app.index = 1;
  KitXdataItem brace;
  brace.group = 1002;
  brace.brace = 1;
  KitXdataItem layer;
  layer.group = 1003;
  layer.index = 1;
  KitXdataItem handle;
  handle.group = 1005;
  handle.handle[6] = 0x01;
  handle.handle[7] = 0xA2;
  KitXdataItem point;
  point.group = 1011;
  // Coordinates whose magnitude is below 1e-200 become 0, so 1e-300 and -1e-201 vanish while 5.0
  // stays. The item after this one sits on the limit itself and just above it, where the values
  // have to survive unchanged.
  point.point[0] = 1e-300;
  point.point[1] = 5.0;
  point.point[2] = -1e-201;
  KitXdataItem kept;
  kept.group = 1010;
  kept.point[0] = 1e-200;  // not below 1e-200: kept
  kept.point[1] = -2e-199;
  KitXdataItem chunk;
  chunk.group = 1004;
  chunk.chunk = {1, 2, 255};
  KitXdataItem l;
  l.group = 1071;
  // Lies outside the 16-bit range (-32768 to 32767), so a conversion that narrowed the value would
  // be noticed.
  l.i32 = -70000;

  ItemList a = xdataOf(app);
  EXPECT_EQ(a.head()->text, "APP2");
  EXPECT_EQ(xdataOf(brace).head()->text, "}");
  EXPECT_EQ(xdataOf(layer).head()->text, "WALLS");
  EXPECT_EQ(xdataOf(handle).head()->text, "1A2");
  ItemList p = xdataOf(point);
  EXPECT_EQ(p.head()->code, 1011);
  EXPECT_EQ(p.head()->value.point[0], 0.0);
  EXPECT_EQ(p.head()->value.point[1], 5.0);
  EXPECT_EQ(p.head()->value.point[2], 0.0);
  // -0.0 == 0.0 holds, so the comparison above cannot tell whether the small negative value kept
  // its sign; signbit can.
  EXPECT_FALSE(std::signbit(p.head()->value.point[2]));
  ItemList k = xdataOf(kept);
  EXPECT_EQ(k.head()->value.point[0], 1e-200);
  EXPECT_EQ(k.head()->value.point[1], -2e-199);
  EXPECT_EQ(xdataOf(chunk).head()->chunk, (std::vector<uint8_t>{1, 2, 255}));
  EXPECT_EQ(xdataOf(l).head()->value.i32, -70000);

  // 1006 and 1072 directly follow the codes 1005 and 1071 that convert above, so a range check
  // that reached one too far would show here. The message carries the code, as in "Unrecognized xd
  // code 1006".
  for (int bad : {1006, 1020, 1043, 1072, 999}) {
    KitXdataItem x;
    x.group = static_cast<int16_t>(bad);
    expectFailure([&] { return xdataItemFromKit(x); }, -2, "Unrecognized xd code " + std::to_string(bad));
  }
}

TEST_F(FakeDrawing, InsertShortAndLongForms) {
  KitEntity e = entity(etInsert);
  e.block = 0;
  // Unit scales with a single row and column and no attributes make the short form, in which
  // groups 66, 41 to 45, 70 and 71 are all left out.
  e.r41 = e.r42 = e.r43 = 1.0;
  e.i70 = e.i71 = 1;
  EXPECT_EQ(codes(build(e).head()), (std::vector<int>{0, 8, 5, 2, 10, 50}));

  std::vector<int> full{0, 8, 5, 66, 2, 10, 41, 42, 43, 50, 70, 71, 44, 45};
  // Each variant departs from the short form in one field only: a scale of 2, the attribute flag
  // or a count of 3. One departure is enough to bring back the whole long layout, including the
  // groups that still hold their plain values.
  KitEntity scaled = e;
  scaled.r43 = 2.0;
  KitEntity attribs = e;
  attribs.i66 = 1;
  KitEntity rows = e;
  rows.i71 = 3;
  for (const KitEntity& x : {scaled, attribs, rows}) EXPECT_EQ(codes(build(x).head()), full);
  EXPECT_EQ(itemAt(build(e).head(), 2)->text, "B1");
}

TEST_F(FakeDrawing, CommonItemsColourLinetypeHandleThicknessPaperspace) {
  // By-layer and by-block are 0x7FFF and 0x7FFE in version 4 but 256 and 255 in version 2. So 256
  // in version 4 is an ordinary index, and as it lies past the two linetypes its group 6 has an
  // empty text. For the colour, a stored 0 gives no group 62, -1 gives 62 with 0, and other values
  // pass unchanged.
  struct Case {
    int kitVersion;
    int16_t linetype;
    int16_t color;
    const char* ltypeText;  // null: no group 6
    int color62;            // -1: no group 62
  } cases[] = {
      {4, 0x7FFF, 0, nullptr, -1},    {4, 0x7FFE, -1, "BYBLOCK", 0}, {4, 1, 7, "DASHED", 7},
      {4, 256, 256, "", 256},         {2, 256, 3, nullptr, 3},       {2, 255, 0, "BYBLOCK", -1},
      {0, 0, -1, "CONTINUOUS", 0},
  };
  for (const Case& c : cases) {
    // Has to come before entity() and the fields below, because it rebuilds the tables and sets
    // the version that the linetype number is judged by.
    setRelease(c.kitVersion);
    KitEntity e = entity(etLine);
    e.linetype = c.linetype;
    e.color = c.color;
    e.layer = 1;
    ItemList list = build(e);
    EXPECT_EQ(itemAt(list.head(), 8)->text, "WALLS");
    const Item* lt = itemAt(list.head(), 6);
    if (c.ltypeText) {
      ASSERT_TRUE(lt) << c.kitVersion << " " << c.linetype;
      EXPECT_EQ(lt->text, c.ltypeText);
    } else {
      EXPECT_FALSE(lt) << c.kitVersion << " " << c.linetype;
    }
    const Item* col = itemAt(list.head(), 62);
    if (c.color62 >= 0) {
      ASSERT_TRUE(col);
      EXPECT_EQ(col->value.i16, c.color62);
    } else {
      EXPECT_FALSE(col);
    }
  }

  setRelease(4);
  KitEntity e = entity(etCircle);
  e.thickness = 2.5;
  e.paperSpace = true;
  e.hasExtrusion = true;
  e.extrusion[0] = 1;
  e.extrusion[2] = 0;
  EXPECT_EQ(codes(build(e).head()), (std::vector<int>{0, 8, 5, 39, 67, 10, 40, 210}));
  EXPECT_EQ(itemAt(build(e).head(), 5)->text, "2A");
  // The extrusion is now (0, 0, 1), and group 210 disappears although hasExtrusion is still true:
  // the direction decides, not the flag alone.
  e.extrusion[0] = 0;
  e.extrusion[2] = 1;
  drawingState.kit.header.vars.handles = 0;
  EXPECT_EQ(codes(build(e).head()), (std::vector<int>{0, 8, 39, 67, 10, 40}));
  // Handles are switched on again in the header first, so that the missing group 5 in the last
  // check can only come from removeHandles.
  drawingState.kit.header.vars.handles = 1;
  drawingState.options.removeHandles = true;
  EXPECT_EQ(codes(build(e).head()), (std::vector<int>{0, 8, 39, 67, 10, 40}));
}

TEST_F(FakeDrawing, VertexFieldsAndNoColour) {
  KitEntity poly = entity(etPolyline);
  poly.r40 = 0.5;
  poly.r41 = 0.25;
  poly.pt10[2] = 3.0;
  // Building the polyline has to come first: it leaves its widths behind, and vertices without
  // widths of their own take them, here 0.5 and 0.25.
  ItemList pl = build(poly);
  EXPECT_EQ(codes(pl.head()), (std::vector<int>{0, 8, 5, 66, 10, 70, 40, 41, 71, 72, 73, 74, 75}));
  EXPECT_EQ(itemAt(pl.head(), 10)->value.point[2], 3.0);

  KitEntity v = entity(etVertex);
  // The colour is set, yet no group 62 appears in the codes below: a vertex does not report one.
  v.color = 5;
  ItemList plain = build(v);
  EXPECT_EQ(codes(plain.head()), (std::vector<int>{0, 8, 5, 10, 40, 41, 42, 70}));
  EXPECT_EQ(itemAt(plain.head(), 40)->value.real, 0.5);  // the polyline's defaults
  EXPECT_EQ(itemAt(plain.head(), 41)->value.real, 0.25);
  // With its own start width the vertex reports 2.0 in group 40 rather than the 0.5 left by the
  // polyline.
  v.hasStartWidth = true;
  v.r40 = 2.0;
  EXPECT_EQ(itemAt(build(v).head(), 40)->value.real, 2.0);

  v.i70 = 2;  // curve-fit tangent
  EXPECT_EQ(codes(build(v).head()), (std::vector<int>{0, 8, 5, 10, 40, 41, 42, 70, 50}));
  // 128 | 64 = 192 still brings group 50, as the tangent flag does, but none of the groups 71 to
  // 74. With 128 alone the indices follow.
  v.i70 = 128 | 64;  // polyface mesh vertex: no face indices
  EXPECT_EQ(codes(build(v).head()), (std::vector<int>{0, 8, 5, 10, 40, 41, 42, 70, 50}));
  v.i70 = 128;  // polyface face
  v.i71 = 1;
  v.i72 = 2;
  // A negative index counts as present, so group 73 is written for -3, while the fourth index,
  // still unset, leaves group 74 out until it becomes 4.
  v.i73 = -3;
  EXPECT_EQ(codes(build(v).head()), (std::vector<int>{0, 8, 5, 10, 40, 41, 42, 70, 50, 71, 72, 73}));
  v.i74 = 4;
  EXPECT_EQ(codes(build(v).head()),
            (std::vector<int>{0, 8, 5, 10, 40, 41, 42, 70, 50, 71, 72, 73, 74}));
}

// The layout grows with the version: 3 adds group 51 at the end, and 4 adds group 3 after the
// block name and 52 and 53 at the end. The groups 0, 8 and 5 that come first are the same for all
// three.
TEST_F(FakeDrawing, DimensionLayoutByRelease) {
  struct Case {
    int kitVersion;
    std::vector<int> body;
  } cases[] = {
      {2, {2, 10, 11, 12, 70, 1, 13, 14, 15, 16, 40, 50}},
      {3, {2, 10, 11, 12, 70, 1, 13, 14, 15, 16, 40, 50, 51}},
      {4, {2, 3, 10, 11, 12, 70, 1, 13, 14, 15, 16, 40, 50, 51, 52, 53}},
  };
  for (const Case& c : cases) {
    setRelease(c.kitVersion);
    KitEntity e = entity(etDimension);
    e.block = 0;
    e.dimstyle = 0;
    // Only the x and y of this point are reported: the 9.0 given as its z comes back as 0.
    e.pt11[2] = 9.0;
    e.pt12[0] = 7.0;  // not stored: reported as (0, 0, 0)
    ItemList list = build(e);
    std::vector<int> want{0, 8, 5};
    want.insert(want.end(), c.body.begin(), c.body.end());
    EXPECT_EQ(codes(list.head()), want) << c.kitVersion;
    EXPECT_EQ(itemAt(list.head(), 11)->value.point[2], 0.0);
    EXPECT_EQ(itemAt(list.head(), 12)->value.point[0], 0.0);
  }
  // The version is still 4 from the last case of the loop, which the check of group 3 needs. With
  // hasClone set, the point of group 12 counts as stored, so its 7.0 is reported this time instead
  // of 0.
  KitEntity e = entity(etDimension);
  e.dimstyle = 0;
  e.hasClone = true;
  e.pt12[0] = 7.0;
  ItemList list = build(e);
  EXPECT_EQ(itemAt(list.head(), 12)->value.point[0], 7.0);
  EXPECT_EQ(itemAt(list.head(), 3)->text, "DS");
}

TEST_F(FakeDrawing, TextLikeAndBlockLayouts) {
  // The three text-like types share the run 50, 41, 51, 7, 71, 72 and end with 11. Before that 11,
  // text has 73 where the other two have 74; etAttrib also has a 73 of its own after 70, which
  // etAttdef does not.
  KitEntity t = entity(etText);
  t.pt11[2] = 4.0;
  ItemList text = build(t);
  EXPECT_EQ(codes(text.head()),
            (std::vector<int>{0, 8, 5, 10, 40, 1, 50, 41, 51, 7, 71, 72, 73, 11}));
  EXPECT_EQ(itemAt(text.head(), 7)->text, "STANDARD");
  EXPECT_EQ(itemAt(text.head(), 11)->value.point[2], 4.0);  // the text's elevation
  EXPECT_EQ(codes(build(entity(etAttdef)).head()),
            (std::vector<int>{0, 8, 5, 10, 40, 1, 3, 2, 70, 50, 41, 51, 7, 71, 72, 74, 11}));
  EXPECT_EQ(codes(build(entity(etAttrib)).head()),
            (std::vector<int>{0, 8, 5, 10, 40, 1, 2, 70, 73, 50, 41, 51, 7, 71, 72, 74, 11}));

  KitEntity s = entity(etShape);
  s.shapeNumber = 12;
  // The name is put together from the font file of the style and the shape number: "TXT" and 12
  // give "TXT*12".
  EXPECT_EQ(itemAt(build(s).head(), 2)->text, "TXT*12");

  KitEntity b = entity(etBlock);
  EXPECT_EQ(codes(build(b).head()), (std::vector<int>{0, 8, 5, 70, 10, -2}));
  // Flag 4, together with a path in text1, adds group 1 just before the closing -2 item. That item
  // carries the name the entity was converted under, so the 4 and 0 checked below are the {4, 0}
  // passed by build.
  b.i70 = 4;
  b.text1 = "PARTS.DWG";
  ItemList xref = build(b);
  EXPECT_EQ(codes(xref.head()), (std::vector<int>{0, 8, 5, 70, 10, 1, -2}));
  EXPECT_EQ(itemAt(xref.head(), -2)->value.name.seq, 4);
  EXPECT_EQ(itemAt(xref.head(), -2)->value.name.state, 0);
}

TEST_F(FakeDrawing, ViewportStatusFromItsEntityHeader) {
  KitEntity vp = entity(etViewport);
  // The id is 2 and the stored status 7, so the value reported in group 68 tells which of the two
  // it was taken from.
  vp.i69 = 2;
  vp.i68 = 7;
  vp.fileOffset = 500;
  EXPECT_EQ(codes(build(vp).head()), (std::vector<int>{0, 8, 5, 10, 40, 41, 69, 68}));
  EXPECT_EQ(itemAt(build(vp).head(), 68)->value.i16, 2);  // no entity header: the id
  KitTableEntry other = entry(kitVxTable, "");
  other.vxEntity = 900;
  other.vxOn = true;
  KitTableEntry mine = entry(kitVxTable, "");
  mine.vxEntity = 500;
  mine.vxOn = false;
  // The entry that does not match comes first and is switched on. A lookup that took the first
  // entry would report 2 here; matching vxEntity with the entity's fileOffset of 500 finds the one
  // that is off, which gives 0.
  drawingState.tables[kitVxTable] = {other, mine};
  EXPECT_EQ(itemAt(build(vp).head(), 68)->value.i16, 0);
  drawingState.tables[kitVxTable][1].vxOn = true;
  EXPECT_EQ(itemAt(build(vp).head(), 68)->value.i16, 2);
  // In this mode the stored 7 is passed through untouched, whatever the entity header says. The
  // mode is global and is set back to 0 at the end, or later tests would run in it.
  libSession.mode = 100;  // writing a library with its tables
  EXPECT_EQ(itemAt(build(vp).head(), 68)->value.i16, 7);
  libSession.mode = 0;
}

// A type without a layout has to fail outright instead of giving a list that holds only the common
// groups. The number ends the message, as in "Unrecognized entity 5".
TEST_F(FakeDrawing, TypeWithoutLayoutFails) {
  for (int type : {0, 5, 18, 25, 40}) {
    expectFailure([&] { return entityListFromKit(entity(type), EntityName{4, 0}); }, -2,
                  "Unrecognized entity " + std::to_string(type));
  }
}

TEST(TableLimits, LargestArrayFitsOneMore) {
  for (int kind = 0; kind < kitTableKinds; ++kind) {
    const TableLimit& t = tableLimits[kind];
    // The two checks together pin mostEntries to the largest count whose array stays within 65536
    // bytes. If 1489 is the most for layers, an entry has to take 44 bytes: 1489 * 44 = 65516 fits
    // and 1490 * 44 = 65560 does not.
    EXPECT_LE(t.mostEntries * t.bytesPerEntry, 65536) << t.name;
    EXPECT_GT((t.mostEntries + 1) * t.bytesPerEntry, 65536) << t.name;
  }
  // A table that is too large is an answer here, not a failure: the result is still ok, holds
  // false, and the message has been printed.
  auto fits = [](int kind, long count) {
    Result<bool> r = tableFits(kind, count);
    EXPECT_TRUE(r.isOk()) << r.status().message();
    return r.isOk() && r.value();
  };
  ConsoleCapture cap;
  EXPECT_TRUE(fits(kitLayerTable, 1489));
  EXPECT_EQ(cap.out, "");
  EXPECT_FALSE(fits(kitLayerTable, 1490));
  EXPECT_EQ(cap.out, "\nToo many layers");
  EXPECT_FALSE(fits(kitStyleTable, 328));
  // The capture keeps collecting, so the text holds the layer message from before followed by the
  // new one.
  EXPECT_EQ(cap.out, "\nToo many layers\nToo many shapes");
}

// The viewport entity headers have no message of their own: too many of them
// is the out-of-memory failure, handed up unprinted.
TEST(TableLimits, TooManyViewportEntityHeadersIsOutOfMemory) {
  ConsoleCapture cap;
  Result<bool> fitting = tableFits(kitVxTable, 799);
  ASSERT_TRUE(fitting.isOk());
  EXPECT_TRUE(fitting.value());
  Result<bool> tooMany = tableFits(kitVxTable, 800);
  ASSERT_TRUE(tooMany.failed());
  EXPECT_EQ(tooMany.status().exitCode(), kExitError);
  EXPECT_EQ(tooMany.status().message(), outOfMemoryFailure().message());
  EXPECT_EQ(cap.out, "");
}

// Only the bare stems "*X" and "*U" get the index appended, so that blocks sharing a stem can be
// told apart. An ordinary name such as "DOOR" and an empty one come back as they are, whatever the
// index.
TEST(BlockNames, AnonymousBlocksGetTheirIndex) {
  EXPECT_EQ(blockEntryName("*X", 3), "*X3");
  EXPECT_EQ(blockEntryName("*X", 7), "*X7");
  EXPECT_EQ(blockEntryName("*U", 5), "*U5");
  EXPECT_EQ(blockEntryName("DOOR", 5), "DOOR");
  EXPECT_EQ(blockEntryName("", 2), "");
}

TEST_F(FakeDrawing, GetVarTextsDatesFlagsAndViews) {
  KitHeaderVars& h = drawingState.kit.header.vars;
  Item v;
  // The header's colour is read differently from an entity's: here 0 means BYBLOCK, while an
  // entity that stores 0 reports no colour at all. Negative values count as BYBLOCK too, and a
  // plain number becomes its decimal text.
  struct ColourCase {
    int16_t stored;
    const char* text;
  } colours[] = {{256, "BYLAYER"}, {0, "BYBLOCK"}, {5, "5"}, {-3, "BYBLOCK"}};
  for (const ColourCase& c : colours) {
    h.cecolor = c.stored;
    ASSERT_EQ(getVar("CECOLOR", &v), resNormal);
    EXPECT_EQ(v.code, ctString);
    EXPECT_EQ(v.text, c.text) << c.stored;
  }
  // The reserved numbers depend on the version, as they do for entities. Index 9 lies past the two
  // linetypes of the fixture and gives an empty text, and the call still returns resNormal.
  struct LtypeCase {
    int kitVersion;
    int16_t stored;
    const char* text;
  } ltypes[] = {{4, 0x7FFF, "BYLAYER"}, {4, 0x7FFE, "BYBLOCK"}, {4, 1, "DASHED"},
                {2, 256, "BYLAYER"},    {2, 255, "BYBLOCK"},    {2, 0, "CONTINUOUS"},
                {4, 9, ""}};
  for (const LtypeCase& c : ltypes) {
    setRelease(c.kitVersion);
    drawingState.kit.header.vars.celtype = c.stored;
    ASSERT_EQ(getVar("CELTYPE", &v), resNormal);
    EXPECT_EQ(v.text, c.text) << c.kitVersion << " " << c.stored;
  }
  setRelease(4);
  drawingState.kit.header.vars.clayer = 1;
  ASSERT_EQ(getVar("CLAYER", &v), resNormal);
  EXPECT_EQ(v.text, "WALLS");
  drawingState.kit.header.vars.clayer = -1;
  ASSERT_EQ(getVar("CLAYER", &v), resNormal);
  EXPECT_EQ(v.text, "");
  drawingState.kit.header.vars.dimstyle = 0;
  ASSERT_EQ(getVar("DIMSTYLE", &v), resNormal);
  EXPECT_EQ(v.text, "DS");

  // Handle seed as handle text, empty with handles off; HANDLES reported 0
  // while a library is written without handles.
  drawingState.kit.header.vars.handseed[6] = 0x01;
  drawingState.kit.header.vars.handseed[7] = 0xA2;
  ASSERT_EQ(getVar("HANDSEED", &v), resNormal);
  EXPECT_EQ(v.text, "1A2");
  drawingState.kit.header.vars.handles = 0;
  ASSERT_EQ(getVar("HANDSEED", &v), resNormal);
  EXPECT_EQ(v.text, "");
  drawingState.kit.header.vars.handles = 1;
  drawingState.options.removeHandles = true;
  // It takes both the option and this mode to report 0: once the mode is back at 0, HANDLES reads
  // 1 again although removeHandles is still set.
  libSession.mode = kModeAdding;
  ASSERT_EQ(getVar("HANDLES", &v), resNormal);
  EXPECT_EQ(v.value.i16, 0);
  libSession.mode = 0;
  ASSERT_EQ(getVar("HANDLES", &v), resNormal);
  EXPECT_EQ(v.value.i16, 1);

  // Dates: days and milliseconds of the day.
  drawingState.kit.header.vars.tdcreate[0] = 2459714;
  // A day has 86400000 milliseconds, so 43200000 is half of one and the date becomes 2459714 +
  // 0.5.
  drawingState.kit.header.vars.tdcreate[1] = 43200000;
  ASSERT_EQ(getVar("TDCREATE", &v), resNormal);
  EXPECT_EQ(v.code, ctReal);
  EXPECT_DOUBLE_EQ(v.value.real, 2459714.5);

  // A DIM flag variable from its byte.
  drawingState.kit.header.vars.dimtol = 200;
  ASSERT_EQ(getVar("DIMTOL", &v), resNormal);
  EXPECT_EQ(v.code, ctShort);
  EXPECT_EQ(v.value.i16, 200);

  // View variables from the first live viewport; VIEWCTR from the header.
  KitTableEntry gone = entry(kitVportTable, "*ACTIVE");
  gone.deleted = true;
  // Each possible source holds a number of its own: 9 in the deleted entry, 0.5 in the live one
  // and 7 in the header. The value returned therefore shows where it was read.
  gone.vpSnapUnit[0] = 9;
  KitTableEntry live = entry(kitVportTable, "*ACTIVE");
  live.vpSnapUnit[0] = 0.5;
  live.vpSnapUnit[1] = 0.25;
  live.vpGridMode = 1;
  live.twist = 0.75;
  drawingState.tables[kitVportTable] = {gone, live};
  drawingState.loaded[kitVportTable] = true;
  drawingState.kit.header.vars.snapunit[0] = 7;
  drawingState.kit.header.vars.viewctr[0] = 3;
  ASSERT_EQ(getVar("SNAPUNIT", &v), resNormal);
  EXPECT_EQ(v.code, ctPoint2);
  EXPECT_EQ(v.value.point[0], 0.5);
  EXPECT_EQ(v.value.point[1], 0.25);
  ASSERT_EQ(getVar("GRIDMODE", &v), resNormal);
  EXPECT_EQ(v.value.i16, 1);
  ASSERT_EQ(getVar("VIEWTWIST", &v), resNormal);
  EXPECT_EQ(v.value.real, 0.75);
  ASSERT_EQ(getVar("VIEWCTR", &v), resNormal);
  EXPECT_EQ(v.value.point[0], 3);
  // Without a viewport table they come from the header.
  drawingState.loaded[kitVportTable] = false;
  ASSERT_EQ(getVar("SNAPUNIT", &v), resNormal);
  EXPECT_EQ(v.value.point[0], 7);
}

TEST(SysVarTable, VariablesWithoutAPlaceAndStoredShorts) {
  int noPlace = 0;
  for (int i = 0; i < sysVarCount; ++i) {
    // Looking a name up has to lead back to its own row, which also fails when two rows carry the
    // same name.
    EXPECT_EQ(sysVarIndex(sysVarTable[i].name), i) << sysVarTable[i].name;
    if (sysVarHasNoPlace(i)) {
      ++noPlace;
    } else {
      EXPECT_TRUE(kitVarPlace(sysVarTable[i].name)) << sysVarTable[i].name << " has no place";
    }
  }
  // The number of variables without a place is fixed here, so adding or removing such a variable
  // means changing this count as well.
  EXPECT_EQ(noPlace, 5);
  SysVarValues values{};
  values[sysVarIndex("TILEMODE")].value.i16 = 1;
  // Too large for a short, so storedShort has to stop at 32767 instead of wrapping around. An
  // unknown name and a variable that was never set both give 0.
  values[sysVarIndex("LTSCALE")].value.real = 1e9;
  EXPECT_EQ(storedShort(values, "TILEMODE"), 1);
  EXPECT_EQ(storedShort(values, "LTSCALE"), 32767);
  EXPECT_EQ(storedShort(values, "NOSUCH"), 0);
  EXPECT_EQ(storedShort(SysVarValues{}, "TILEMODE"), 0);
}

// ---- real drawings

namespace {

std::string sample(const std::string& rel) { return samplesDir() + "/" + rel; }

// A scratch directory of this test process (test runs of several builds may
// run at once).
std::filesystem::path scratchDir(const std::string& name) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              (name + "_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

// Every drawing of the five releases under the samples.
std::vector<std::string> supportedSamples() {
  // Records the failure but does not stop; the caller still gets whatever sampleFiles returns.
  if (!haveSamples()) ADD_FAILURE() << "no sample drawings at " << samplesDir();
  return sampleFiles();
}

class RealDrawing : public ::testing::Test {
 protected:
  void SetUp() override {
    resetRun(testRun());
    // Added after the reset, which puts the run settings back. walkFrom passes this list to
    // getEntity, so the walks read entities with the "*" entry in force.
    runSettings.xdataApps.append(newItem(ctString))->text.assign(1, '*');
  }
  void TearDown() override {
    closeDrawing();
    resetRun(testRun());
  }
  // Has to return void, because ASSERT_TRUE leaves the function with a plain return. It ends only
  // this helper: the calling test carries on with its next line.
  void load(const std::string& rel) {
    ConsoleCapture cap;
    ASSERT_TRUE(drawingLoaded(loadDrawing(sample(rel), accessOptionsOf(runSettings)))) << rel << cap.out;
  }
  // Reads every entity from `name` to the end of the walk; false when the kit
  // reported a damaged entity or an entity could not be read.
  bool walkFrom(EntityName name, std::vector<std::string>* types) {
    for (;;) {
      // Reading has to come before stepping on: nextEntity accepts only a name whose data has been
      // read, as NamesMustAlternate shows.
      ItemList list(getEntity(&name, runSettings.xdataApps.head()));
      if (!list) return false;
      if (types) types->push_back(list.head()->text);
      EntityName next;
      if (nextEntity(&name, &next) != resNormal) {
        EXPECT_EQ(next.seq, -1);
        EXPECT_EQ(next.state, -1);
        // The walk stops in the same way at the true end and at damage, with the name set to {-1,
        // -1}. Only the kit's error text tells them apart, so an empty one is what makes the walk
        // a success.
        return drawingState.kit.diag.error.empty();
      }
      name = next;
    }
  }
  // The entity section and every block definition.
  bool walkAll(std::vector<std::string>* types) {
    EntityName n;
    if (nextEntity(nullptr, &n) == resNormal) {
      if (!walkFrom(n, types)) return false;
    } else if (!drawingState.kit.diag.error.empty()) {
      return false;
    }
    // The names are collected before the first lookup, so nothing that findBlock or the walk does
    // to the block table can disturb this loop.
    std::vector<std::string> names;
    for (const BlockEntry& b : drawingState.blocks) {
      if (!b.deleted) names.push_back(b.name);
    }
    for (const std::string& name : names) {
      ItemList block(findBlock(name));
      if (!block) return false;
      if (types) types->push_back("BLOCK");
      // The -2 item of a block holds its entity name, and stepping on from that name leads to the
      // first entity of the definition.
      EntityName self = findItem(block.head(), -2)->value.name, next;
      if (nextEntity(&self, &next) == resNormal && !walkFrom(next, types)) return false;
      // The type read last has to be the end marker. A definition that stopped early, or had
      // nothing after its BLOCK entry, fails here even though no read reported an error.
      if (types && types->back() != "ENDBLK") return false;
    }
    return true;
  }
};

}  // namespace

TEST_F(RealDrawing, EverySampleLoadsAndWalks) {
  QOR_NEED_SAMPLES();
  std::vector<std::string> files = supportedSamples();
  ASSERT_FALSE(files.empty());
  for (const std::string& f : files) {
    ConsoleCapture cap;
    ASSERT_TRUE(drawingLoaded(loadDrawing(f, accessOptionsOf(runSettings)))) << f << " " << drawingState.kit.diag.error << cap.out;
    std::vector<std::string> types;
    EXPECT_TRUE(walkAll(&types)) << f << " " << drawingState.kit.diag.error;
    closeDrawing();
  }
}

TEST_F(RealDrawing, UnsupportedFilesAreRefused) {
  QOR_NEED_SAMPLES();
  std::filesystem::path dir = scratchDir("qor_access_refused");
  auto write = [&](const char* name, const std::string& bytes) {
    std::string p = (dir / name).string();
    FILE* f = std::fopen(p.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return p;
  };
  // Refusal must not depend on length alone: the R13 and R11 files have 2000 bytes after their
  // signature, while SHORT.DWG ends straight after a signature and EMPTY.DWG has no bytes at all.
  std::vector<std::string> files = {
      sample("unsupported/r1.4-entities.dwg"), sample("unsupported/r2.10-block.dwg"),
      write("EMPTY.DWG", ""), write("TEXT.DWG", "  0\r\nSECTION\r\n  2\r\nHEADER\r\n"),
      write("R13.DWG", "AC1012" + std::string(2000, '\0')),
      write("R11.DWG", "AC1010" + std::string(2000, '\0')),
      write("SHORT.DWG", "AC1009")};
  for (const std::string& f : files) {
    ConsoleCapture cap;
    Result<bool> loaded = loadDrawing(f, accessOptionsOf(runSettings));
    // Being refused is not a failure of the call: the status stays ok, the value is false and no
    // drawing is left open.
    ASSERT_TRUE(loaded.isOk()) << f;
    EXPECT_FALSE(loaded.value()) << f;
    EXPECT_FALSE(drawingState.open);
  }
  std::filesystem::remove_all(dir);
}

// Unlike a refused file, one that cannot be opened comes back as a failed status with exit code 1,
// and its message is handed up, not printed. The path does not exist in any case, so the test runs
// without the samples too.
TEST_F(RealDrawing, MissingFileEndsTheRun) {
  ConsoleCapture cap;
  const std::string missing = sample("no/such/DRAWING.DWG");
  Result<bool> loaded = loadDrawing(missing, accessOptionsOf(runSettings));
  ASSERT_TRUE(loaded.failed());
  EXPECT_EQ(loaded.status().exitCode(), 1);
  EXPECT_EQ(loaded.status().message(), "\nError opening file " + missing);
  EXPECT_EQ(cap.out, "");
}

// Writes BLANK.DWG back through the kit with `layers` layers in all.
static bool blankWithLayers(const std::string& out, int layers) {
  kitInit(drawingState.kit);
  if (!kitOpenDwg(drawingState.kit, sample("r12/single/blank/BLANK.DWG")) || !kitReadHeader(drawingState.kit)) return false;
  auto& table = drawingState.kit.tables[kitLayerTable];
  KitTableEntry zero = table.at(0);
  while (static_cast<int>(table.size()) < layers) {
    KitTableEntry e = zero;
    // The size before the push is the index the new layer will get, so name and index agree: with
    // 1489 layers the last one is "L1488" at index 1488. The layer copied from the drawing counts
    // towards the total.
    e.name = "L" + std::to_string(table.size());
    table.push_back(e);
  }
  KitWriterState w;
  if (!kitCreateDwg(w, drawingState.kit, out, 4096)) return false;
  kitSetVersion(w, 4);
  kitWriteHeader(w);
  kitBeginEntities(w);
  kitPutTables(w);
  kitCloseDwg(drawingState.kit);
  return kitFinishDwg(w) != 0;
}

TEST_F(RealDrawing, LayerTableLimit) {
  QOR_NEED_SAMPLES();
  std::filesystem::path dir = scratchDir("qor_access_layers");
  // One file lies exactly on the limit and the other one layer above it, so an error of one in the
  // check shows up in one of the two loads.
  std::string fits = (dir / "L1489.DWG").string(), over = (dir / "L1490.DWG").string();
  ASSERT_TRUE(blankWithLayers(fits, 1489));
  ASSERT_TRUE(blankWithLayers(over, 1490));
  {
    ConsoleCapture cap;
    ASSERT_TRUE(drawingLoaded(loadDrawing(fits, accessOptionsOf(runSettings)))) << cap.out;
    EXPECT_EQ(drawingState.tables[kitLayerTable].size(), 1489u);
    EXPECT_EQ(layerName(1488), "L1488");
    EXPECT_EQ(cap.out, "");
  }
  {
    ConsoleCapture cap;
    Result<bool> loaded = loadDrawing(over, accessOptionsOf(runSettings));
    ASSERT_TRUE(loaded.isOk());
    EXPECT_FALSE(loaded.value());
    EXPECT_EQ(cap.out, "\nToo many layers");
    EXPECT_FALSE(drawingState.open);
  }
  std::filesystem::remove_all(dir);
}

TEST_F(RealDrawing, NamesMustAlternate) {
  QOR_NEED_SAMPLES();
  load("r12/single/entity/line/LINE1.DWG");
  EntityName n;
  ASSERT_EQ(nextEntity(nullptr, &n), resNormal);
  EXPECT_EQ(n.seq, 0);
  EXPECT_EQ(n.state, 1);
  // The copy keeps state 1, handed out but not read, while reading through n later changes n
  // itself to state 0.
  EntityName copy = n;
  // entityNext with a name whose data was never read.
  EntityName x;
  expectFailure([&] { return entityNext(&copy, &x); }, -1, "\nERROR: Entnext called out of order.");

  // A null name starts the walk again, which clears the way for the correct order after the failed
  // call.
  ASSERT_EQ(nextEntity(nullptr, &n), resNormal);
  copy = n;
  ItemList list(getEntity(&n, nullptr));
  ASSERT_TRUE(list);
  EXPECT_EQ(list.head()->text, "LINE");
  EXPECT_EQ(n.state, 0);
  // entityGet twice on the same name, and with a stale copy in state 1.
  expectFailure([&] { return entityGet(&n, nullptr); }, -1, "\nInvalid read sequence.");
  expectFailure([&] { return entityGet(&copy, nullptr); }, -1, "\nInvalid read sequence.");
  // entityNext with a name that is not the last one handed out.
  EntityName wrong{n.seq + 1, 0};
  expectFailure([&] { return entityNext(&wrong, &x); }, -1, "\nERROR: Entnext called out of order.");
}

TEST_F(RealDrawing, DrawingWithoutEntitiesEndsAtOnce) {
  QOR_NEED_SAMPLES();
  load("r12/single/blank/BLANK.DWG");
  // Starts with values that no end marker has, so that the -1 checks prove the call wrote both
  // fields.
  EntityName n{5, 5};
  Result<EntityStep> step = entityNext(nullptr, &n);
  ASSERT_TRUE(step.isOk());
  EXPECT_EQ(step.value(), EntityStep::end);
  EXPECT_EQ(n.seq, -1);
  EXPECT_EQ(n.state, -1);
}

TEST_F(RealDrawing, SystemVariablesOfRelease12And10) {
  QOR_NEED_SAMPLES();
  load("r12/entities-2d.dwg");
  Item v;
  ASSERT_EQ(getVar("ACADVER", &v), resNormal);
  EXPECT_EQ(v.code, ctString);
  EXPECT_EQ(v.text, "11");
  ASSERT_EQ(getVar("VIEWMODE", &v), resNormal);
  EXPECT_EQ(v.code, ctShort);
  EXPECT_EQ(v.value.i16, 0);
  ASSERT_EQ(getVar("PSLTSCALE", &v), resNormal);
  EXPECT_EQ(v.value.i16, 1);
  EXPECT_EQ(getVar("NOSUCHVAR", &v), resError);
  // Names are matched with their case, so the lower-case spelling counts as unknown.
  EXPECT_EQ(getVar("acadver", &v), resError);
  // Every variable with a place in the header is answered.
  for (const SysVar& s : sysVarTable) {
    EXPECT_EQ(getVar(s.name, &v), resNormal) << s.name;
    // Flags are the only type that is reported as another one: a ctFlag variable is answered as a
    // short.
    EXPECT_EQ(v.code, s.ctype == ctFlag ? ctShort : s.ctype) << s.name;
  }

  load("r10/entities.dwg");
  EXPECT_FALSE(drawingState.loaded[kitDimstyleTable]);
  EXPECT_FALSE(drawingState.loaded[kitAppidTable]);
  // Without a dimension style table there is no name to look up, and the variable is answered with
  // an empty text instead of an error.
  ASSERT_EQ(getVar("DIMSTYLE", &v), resNormal);
  EXPECT_EQ(v.text, "");
  ASSERT_EQ(getVar("ACADVER", &v), resNormal);
  EXPECT_EQ(v.text, "10");
}

TEST_F(RealDrawing, LayerZeroByName) {
  QOR_NEED_SAMPLES();
  load("r12/entities-2d.dwg");
  ItemList layer(tableSearch("LAYER", "0"));
  ASSERT_TRUE(layer);
  EXPECT_EQ(codes(layer.head()), (std::vector<int>{0, 2, 70, 62, 6}));
  EXPECT_EQ(layer.head()->text, "LAYER");
  EXPECT_EQ(itemAt(layer.head(), 6)->text, "CONTINUOUS");
  // A name that is not in the table gives an empty result, not a failure that would end the run.
  EXPECT_FALSE(tableSearch("LAYER", "NOSUCH"));
  EXPECT_FALSE(findBlock("NOSUCH"));
  ItemList style(tableSearch("STYLE", "STANDARD"));
  ASSERT_TRUE(style);
  EXPECT_EQ(codes(style.head()), (std::vector<int>{0, 2, 70, 40, 41, 50, 71, 42, 3, 4}));
  ItemList ltype(tableSearch("LTYPE", "CONTINUOUS"));
  ASSERT_TRUE(ltype);
  EXPECT_EQ(codes(ltype.head()), (std::vector<int>{0, 2, 70, 3, 72, 73, 40}));
}

TEST_F(RealDrawing, OtherTablesByName) {
  QOR_NEED_SAMPLES();
  load("r12/ACEB10.dwg");
  ItemList vport(tableSearch("VPORT", "*ACTIVE"));
  ASSERT_TRUE(vport);
  EXPECT_EQ(codes(vport.head()), (std::vector<int>{0,  2,  70, 10, 11, 12, 13, 14, 15, 16, 17, 40, 41,
                                                   42, 43, 44, 50, 51, 71, 72, 73, 74, 75, 76, 77, 78}));
  // The view variables come from this entry.
  Item v;
  ASSERT_EQ(getVar("GRIDMODE", &v), resNormal);
  // Comparing the two answers, not fixed numbers, checks that the table search and getVar read the
  // same viewport entry: group 76 against GRIDMODE and group 40 against VIEWSIZE.
  EXPECT_EQ(itemAt(vport.head(), 76)->value.i16, v.value.i16);
  ASSERT_EQ(getVar("VIEWSIZE", &v), resNormal);
  EXPECT_EQ(itemAt(vport.head(), 40)->value.real, v.value.real);
  ItemList dim(tableSearch("DIMSTYLE", "STANDARD"));
  ASSERT_TRUE(dim);
  EXPECT_EQ(itemAt(dim.head(), 2)->text, "STANDARD");
  EXPECT_GT(itemAt(dim.head(), 140)->value.real, 0.0);  // DIMTXT
  ItemList app(tableSearch("APPID", "ACAD"));
  ASSERT_TRUE(app);
  EXPECT_EQ(codes(app.head()), (std::vector<int>{0, 2, 70}));
  EXPECT_EQ(itemAt(app.head(), 70)->value.i16, 64);
  EXPECT_FALSE(tableSearch("NOSUCHTABLE", "ACAD"));
  // The viewport entity headers cannot be searched by name: "VX" is answered just like a table
  // that does not exist.
  EXPECT_FALSE(tableSearch("VX", "ACAD"));
}

TEST_F(RealDrawing, FiltersDropPaperspaceAndViewports) {
  QOR_NEED_SAMPLES();
  // The whole walk with and without the filters: the filtered walk is the
  // unfiltered one less the paper-space entities (and, with -kx, VIEWPORTs).
  for (const std::string& f : supportedSamples()) {
    ConsoleCapture cap;
    ASSERT_TRUE(drawingLoaded(loadDrawing(f, accessOptionsOf(runSettings)))) << f;
    std::vector<ItemList> all;
    EntityName n;
    // The loop has no step of its own: r and n move on at the end of the body, after the entity
    // has been read, as the walk's order demands.
    for (int r = nextEntity(nullptr, &n); r == resNormal;) {
      all.emplace_back(getEntity(&n, nullptr));
      EntityName next;
      r = nextEntity(&n, &next);
      n = next;
    }
    size_t kept = 0;
    for (const ItemList& l : all) {
      // Counts what both filters together should leave. Of ten entities, three with group 67 and
      // one more VIEWPORT without it, six remain.
      if (!itemAt(l.head(), 67) && l.head()->text != "VIEWPORT") ++kept;
    }
    // The filters are the run's (-kp, -kx), fixed when the drawing is loaded.
    RunSettings filtered;
    filtered.keepPaperspace = false;
    filtered.removeXdata = true;
    // Loads the same file over the one still open; n then starts from a null name again, because
    // names from the first walk do not belong to this one.
    ASSERT_TRUE(drawingLoaded(loadDrawing(f, accessOptionsOf(filtered)))) << f;
    size_t count = 0;
    for (int r = nextEntity(nullptr, &n); r == resNormal;) {
      ItemList l(getEntity(&n, nullptr));
      EXPECT_FALSE(itemAt(l.head(), 67)) << f;
      EXPECT_NE(l.head()->text, "VIEWPORT") << f;
      ++count;
      EntityName next;
      r = nextEntity(&n, &next);
      n = next;
    }
    EXPECT_EQ(count, kept) << f;
    closeDrawing();
  }
}

TEST_F(RealDrawing, DamagedDrawingsAreReadOrRefused) {
  QOR_NEED_SAMPLES();
  // Truncations and byte flips of a few samples: each either loads and walks
  // (possibly ending early), is refused, or fails with a message; it
  // never crashes or reads out of bounds (the suite runs under sanitizers).
  std::filesystem::path dir = scratchDir("qor_access_damaged");
  std::string path = (dir / "DAMAGED.DWG").string();
  // A fixed seed gives the same damage on each run, so the file name and round in a failure
  // message are enough to repeat it.
  uint32_t seed = 12345;
  // Unsigned arithmetic wraps, which the generator relies on. The comma updates the seed first and
  // then returns it without its lowest eight bits, which repeat after short periods in generators
  // of this kind.
  auto rnd = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  for (const char* rel : {"r12/ACEB10.dwg", "r12/entities-3d.dwg", "r10/entities.dwg",
                          "r2.6/dim.dwg", "r9/entities.dwg"}) {
    std::ifstream in(sample(rel), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_FALSE(bytes.empty()) << rel;
    for (int round = 0; round < 120; ++round) {
      std::vector<char> d = bytes;
      if (round % 2 == 0) {
        // Even rounds cut the file to between 0 bytes and one less than its full length, so an
        // empty file can come up too.
        d.resize(rnd() % d.size());
      } else {
        // Odd rounds change 1 + round % 7 bytes: four in round 3, one in round 7. The mask runs
        // from 1 to 255 and is never 0, so each flip does change the byte it hits.
        for (int k = 0; k < 1 + round % 7; ++k) d[rnd() % d.size()] ^= static_cast<char>(1 + rnd() % 255);
      }
      {
        // The inner block closes the stream, and so writes out its buffer, before the drawing is
        // loaded from the same path.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(d.data(), static_cast<std::streamsize>(d.size()));
      }
      ConsoleCapture cap;
      try {
        if (drawingLoaded(loadDrawing(path, accessOptionsOf(runSettings)))) walkAll(nullptr);
      } catch (const ReadFailure& f) {
        const int code = f.status.exitCode();
        // Damage may end a read only with one of the two exit codes -1 and -2, and it has to bring
        // a message that says why.
        EXPECT_TRUE(code == -1 || code == -2) << rel << " round " << round << f.what();
        EXPECT_FALSE(f.status.message().empty()) << rel << " round " << round;
      }
      // Closes the drawing whichever way the round ended, so the next damaged file does not start
      // from leftovers.
      closeDrawing();
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(Qordump, DumpsEverySample) {
  QOR_NEED_SAMPLES();
  std::string bin = std::getenv("QOR_BIN_DIR") ? std::getenv("QOR_BIN_DIR") : QOR_BINARY_DIR;
  std::filesystem::path dir = scratchDir("qor_access_qordump");
  std::string out = (dir / "OUT.TXT").string();
  auto run = [&](const std::string& file) {
    // The quotes keep paths with spaces in one piece for the shell. Error output goes to the same
    // file, so the checks on the text see both streams.
    std::string cmd = "'" + bin + "/qordump' '" + file + "' > '" + out + "' 2>&1";
    int rc = std::system(cmd.c_str());
    // -1 stands for an end that was not a normal exit, which can never be mistaken for the status
    // 0 of a successful dump.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  };
  auto output = [&] {
    std::ifstream in(out);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  for (const std::string& f : supportedSamples()) EXPECT_EQ(run(f), 0) << f << output();

  ASSERT_EQ(run(sample("r12/single/entity/line/LINE1.DWG")), 0);
  std::string text = output();
  // rfind with position 0 can match only at the very start, so this checks that the dump begins
  // with the version line.
  EXPECT_EQ(text.rfind("ACADVER 11\n", 0), 0u) << text.substr(0, 200);
  EXPECT_NE(text.find("\n(0.\"LINE\")(8."), std::string::npos) << text;

  EXPECT_NE(run(sample("unsupported/r1.4-entities.dwg")), 0);
  EXPECT_NE(output().find("\nUnrecognized .DWG format: "), std::string::npos);
  std::filesystem::remove_all(dir);
}
