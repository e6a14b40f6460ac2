// Drawing access over the DWG kit: item layouts built from kit records,
// handle texts, extended-data mapping, table limits, block names, system
// variables, and the entity walk's alternation rules on real drawings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <vector>

#include "access/drawing_tables.h"
#include "access/entity_read.h"
#include "access/sysvar_table.h"
#include "dwgkit/kit.h"
#include "platform/console.h"
#include "platform/fatal.h"
#include "tools/run_settings.h"

namespace {

std::vector<int> codes(const Item* list) {
  std::vector<int> v;
  for (; list; list = list->next) v.push_back(list->code);
  return v;
}

const Item* itemAt(const Item* list, int code) {
  for (; list; list = list->next) {
    if (list->code == code) return list;
  }
  return nullptr;
}

// Runs `body`, expecting it to end the run with `code` and print `message`.
template <class F>
void expectFatal(F body, int code, const std::string& message) {
  ConsoleCapture cap;
  try {
    body();
    ADD_FAILURE() << "no fatal exit, expected: " << message;
  } catch (const RunExit& e) {
    EXPECT_EQ(e.code, code);
  }
  EXPECT_NE(cap.out.find(message), std::string::npos) << cap.out;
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
  void TearDown() override {
    closeDrawing();
    kitHeader = KitHeader{};
    resetRunSettings();
  }
  void setRelease(int kitVersion) {
    closeDrawing();
    resetRunSettings();
    kitHeader = KitHeader{};
    kitHeader.kitVersion = kitVersion;
    kitHeader.vars.handles = 1;
    DrawingState& d = drawingState;
    d.versionCode = kitVersion + 7;
    d.tables[kitLayerTable] = {entry(kitLayerTable, "0"), entry(kitLayerTable, "WALLS")};
    d.tables[kitLinetypeTable] = {entry(kitLinetypeTable, "CONTINUOUS"),
                                  entry(kitLinetypeTable, "DASHED")};
    KitTableEntry st = entry(kitStyleTable, "STANDARD");
    st.fontFile = "TXT";
    d.tables[kitStyleTable] = {st};
    for (int k : {kitLayerTable, kitLinetypeTable, kitStyleTable}) d.loaded[k] = true;
    if (kitVersion >= 4) {
      d.tables[kitDimstyleTable] = {entry(kitDimstyleTable, "DS")};
      d.tables[kitAppidTable] = {entry(kitAppidTable, "ACAD"), entry(kitAppidTable, "APP2")};
      d.loaded[kitDimstyleTable] = d.loaded[kitAppidTable] = true;
    }
    BlockEntry b;
    b.name = "B1";
    d.blocks = {b};
  }
  KitEntity entity(int type) {
    KitEntity e;
    e.type = type;
    e.linetype = kitLinetypeByLayer(kitHeader.kitVersion);
    e.handleLen = 1;
    e.handle[7] = 0x2A;
    return e;
  }
  ItemList build(const KitEntity& e) { return ItemList(entityListFromKit(e, EntityName{4, 0})); }
};

}  // namespace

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
    EXPECT_EQ(handleText(std::span<const uint8_t, 8>(c.bytes.data(), 8)), c.text);
  }
}

TEST_F(FakeDrawing, XdataItemsMapToGroupCodes) {
  KitXdataItem app;
  app.group = 1001;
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
  l.i32 = -70000;

  ItemList a(xdataItemFromKit(app));
  EXPECT_EQ(a.head()->text, "APP2");
  EXPECT_EQ(ItemList(xdataItemFromKit(brace)).head()->text, "}");
  EXPECT_EQ(ItemList(xdataItemFromKit(layer)).head()->text, "WALLS");
  EXPECT_EQ(ItemList(xdataItemFromKit(handle)).head()->text, "1A2");
  ItemList p(xdataItemFromKit(point));
  EXPECT_EQ(p.head()->code, 1011);
  EXPECT_EQ(p.head()->value.point[0], 0.0);
  EXPECT_EQ(p.head()->value.point[1], 5.0);
  EXPECT_EQ(p.head()->value.point[2], 0.0);
  EXPECT_FALSE(std::signbit(p.head()->value.point[2]));
  ItemList k(xdataItemFromKit(kept));
  EXPECT_EQ(k.head()->value.point[0], 1e-200);
  EXPECT_EQ(k.head()->value.point[1], -2e-199);
  EXPECT_EQ(ItemList(xdataItemFromKit(chunk)).head()->chunk, (std::vector<uint8_t>{1, 2, 255}));
  EXPECT_EQ(ItemList(xdataItemFromKit(l)).head()->value.i32, -70000);

  for (int bad : {1006, 1020, 1043, 1072, 999}) {
    KitXdataItem x;
    x.group = static_cast<int16_t>(bad);
    expectFatal([&] { ItemList(xdataItemFromKit(x)); }, -2,
                "Unrecognized xd code " + std::to_string(bad));
  }
}

TEST_F(FakeDrawing, InsertShortAndLongForms) {
  KitEntity e = entity(kitInsert);
  e.block = 0;
  e.r41 = e.r42 = e.r43 = 1.0;
  e.i70 = e.i71 = 1;
  EXPECT_EQ(codes(build(e).head()), (std::vector<int>{0, 8, 5, 2, 10, 50}));

  std::vector<int> full{0, 8, 5, 66, 2, 10, 41, 42, 43, 50, 70, 71, 44, 45};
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
    setRelease(c.kitVersion);
    KitEntity e = entity(kitLine);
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
  KitEntity e = entity(kitCircle);
  e.thickness = 2.5;
  e.paperSpace = true;
  e.hasExtrusion = true;
  e.extrusion[0] = 1;
  e.extrusion[2] = 0;
  EXPECT_EQ(codes(build(e).head()), (std::vector<int>{0, 8, 5, 39, 67, 10, 40, 210}));
  EXPECT_EQ(itemAt(build(e).head(), 5)->text, "2A");
  e.extrusion[0] = 0;
  e.extrusion[2] = 1;
  kitHeader.vars.handles = 0;
  EXPECT_EQ(codes(build(e).head()), (std::vector<int>{0, 8, 39, 67, 10, 40}));
  kitHeader.vars.handles = 1;
  runSettings.removeHandles = true;
  EXPECT_EQ(codes(build(e).head()), (std::vector<int>{0, 8, 39, 67, 10, 40}));
}

TEST_F(FakeDrawing, VertexFieldsAndNoColour) {
  KitEntity poly = entity(kitPolyline);
  poly.r40 = 0.5;
  poly.r41 = 0.25;
  poly.pt10[2] = 3.0;
  ItemList pl = build(poly);
  EXPECT_EQ(codes(pl.head()), (std::vector<int>{0, 8, 5, 66, 10, 70, 40, 41, 71, 72, 73, 74, 75}));
  EXPECT_EQ(itemAt(pl.head(), 10)->value.point[2], 3.0);

  KitEntity v = entity(kitVertex);
  v.color = 5;
  ItemList plain = build(v);
  EXPECT_EQ(codes(plain.head()), (std::vector<int>{0, 8, 5, 10, 40, 41, 42, 70}));
  EXPECT_EQ(itemAt(plain.head(), 40)->value.real, 0.5);  // the polyline's defaults
  EXPECT_EQ(itemAt(plain.head(), 41)->value.real, 0.25);
  v.hasStartWidth = true;
  v.r40 = 2.0;
  EXPECT_EQ(itemAt(build(v).head(), 40)->value.real, 2.0);

  v.i70 = 2;  // curve-fit tangent
  EXPECT_EQ(codes(build(v).head()), (std::vector<int>{0, 8, 5, 10, 40, 41, 42, 70, 50}));
  v.i70 = 128 | 64;  // polyface mesh vertex: no face indices
  EXPECT_EQ(codes(build(v).head()), (std::vector<int>{0, 8, 5, 10, 40, 41, 42, 70, 50}));
  v.i70 = 128;  // polyface face
  v.i71 = 1;
  v.i72 = 2;
  v.i73 = -3;
  EXPECT_EQ(codes(build(v).head()), (std::vector<int>{0, 8, 5, 10, 40, 41, 42, 70, 50, 71, 72, 73}));
  v.i74 = 4;
  EXPECT_EQ(codes(build(v).head()),
            (std::vector<int>{0, 8, 5, 10, 40, 41, 42, 70, 50, 71, 72, 73, 74}));
}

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
    KitEntity e = entity(kitDimension);
    e.block = 0;
    e.dimstyle = 0;
    e.pt11[2] = 9.0;
    e.pt12[0] = 7.0;  // not stored: reported as (0, 0, 0)
    ItemList list = build(e);
    std::vector<int> want{0, 8, 5};
    want.insert(want.end(), c.body.begin(), c.body.end());
    EXPECT_EQ(codes(list.head()), want) << c.kitVersion;
    EXPECT_EQ(itemAt(list.head(), 11)->value.point[2], 0.0);
    EXPECT_EQ(itemAt(list.head(), 12)->value.point[0], 0.0);
  }
  KitEntity e = entity(kitDimension);
  e.dimstyle = 0;
  e.hasClone = true;
  e.pt12[0] = 7.0;
  ItemList list = build(e);
  EXPECT_EQ(itemAt(list.head(), 12)->value.point[0], 7.0);
  EXPECT_EQ(itemAt(list.head(), 3)->text, "DS");
}

TEST_F(FakeDrawing, TextLikeAndBlockLayouts) {
  KitEntity t = entity(kitText);
  t.pt11[2] = 4.0;
  ItemList text = build(t);
  EXPECT_EQ(codes(text.head()),
            (std::vector<int>{0, 8, 5, 10, 40, 1, 50, 41, 51, 7, 71, 72, 73, 11}));
  EXPECT_EQ(itemAt(text.head(), 7)->text, "STANDARD");
  EXPECT_EQ(itemAt(text.head(), 11)->value.point[2], 0.0);
  EXPECT_EQ(codes(build(entity(kitAttdef)).head()),
            (std::vector<int>{0, 8, 5, 10, 40, 1, 3, 2, 70, 50, 41, 51, 7, 71, 72, 74, 11}));
  EXPECT_EQ(codes(build(entity(kitAttrib)).head()),
            (std::vector<int>{0, 8, 5, 10, 40, 1, 2, 70, 73, 50, 41, 51, 7, 71, 72, 74, 11}));

  KitEntity s = entity(kitShape);
  s.shapeNumber = 12;
  EXPECT_EQ(itemAt(build(s).head(), 2)->text, "TXT*12");

  KitEntity b = entity(kitBlock);
  EXPECT_EQ(codes(build(b).head()), (std::vector<int>{0, 8, 5, 70, 10, -2}));
  b.i70 = 4;
  b.text1 = "PARTS.DWG";
  ItemList xref = build(b);
  EXPECT_EQ(codes(xref.head()), (std::vector<int>{0, 8, 5, 70, 10, 1, -2}));
  EXPECT_EQ(itemAt(xref.head(), -2)->value.name.seq, 4);
  EXPECT_EQ(itemAt(xref.head(), -2)->value.name.state, 0);
}

TEST_F(FakeDrawing, TypeWithoutLayoutIsFatal) {
  for (int type : {0, 5, 18, 25, 40}) {
    expectFatal([&] { build(entity(type)); }, -2, "Unrecognized entity " + std::to_string(type));
  }
}

TEST(TableLimits, LargestArrayFitsOneMore) {
  for (int kind = 0; kind < kitTableKinds; ++kind) {
    const TableLimit& t = tableLimits[kind];
    EXPECT_LE(t.mostEntries * t.bytesPerEntry, 65536) << t.name;
    EXPECT_GT((t.mostEntries + 1) * t.bytesPerEntry, 65536) << t.name;
  }
  ConsoleCapture cap;
  EXPECT_TRUE(tableFits(kitLayerTable, 1489));
  EXPECT_EQ(cap.out, "");
  EXPECT_FALSE(tableFits(kitLayerTable, 1490));
  EXPECT_EQ(cap.out, "\nToo many layers");
  EXPECT_FALSE(tableFits(kitStyleTable, 328));
  EXPECT_EQ(cap.out, "\nToo many layers\nToo many shapes");
}

TEST(TableLimits, TooManyViewportEntityHeadersIsOutOfMemory) {
  ConsoleCapture cap;
  EXPECT_TRUE(tableFits(kitVxTable, 799));
  try {
    tableFits(kitVxTable, 800);
    ADD_FAILURE() << "no fatal exit";
  } catch (const RunExit& e) {
    EXPECT_EQ(e.code, -1);
  }
}

TEST(BlockNames, AnonymousBlocksGetTheirIndex) {
  EXPECT_EQ(blockEntryName("*X", 3), "*X3");
  EXPECT_EQ(blockEntryName("*X", 7), "*X7");
  EXPECT_EQ(blockEntryName("*U", 5), "*U5");
  EXPECT_EQ(blockEntryName("DOOR", 5), "DOOR");
  EXPECT_EQ(blockEntryName("", 2), "");
}

