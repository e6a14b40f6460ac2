// Pictures of drawings: the entity walk (blocks, colours, layers, object
// systems, polylines), the SVG written from it, and texts.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "access/drawing_tables.h"
#include "base/item.h"
#include "dwgkit/kit.h"
#include "output/dwg_writer.h"
#include "picture/aci_palette.h"
#include "picture/picture.h"
#include "picture/picture_text.h"
#include "picture_shape_fixture.h"
#include "test_support.h"

using namespace picture;

namespace {

// Builds small drawings in memory as lists of entity items, lets drawPicture walk them into a
// Picture of strips, arcs, dots and texts, and compares the result with coordinates worked out by
// hand. Some cases go on to pictureSvg and look for exact pieces of its text. The walk reads
// layers, styles, linetypes and point variables from the global drawingState.kit, so a test swaps
// in its own values before drawing and puts the old ones back afterwards, mostly through guard
// objects. Such a guard has to live until the last draw that depends on it.
constexpr double kPi = 3.14159265358979323846;

// Swaps the global layer table for four known layers and restores the old table when the test's
// scope ends, early returns from a failed ASSERT included. Declare it before drawing.
struct Layers {
  Layers() {
    // The copy has to come before the clear below, or the destructor would restore an empty table.
    saved = drawingState.kit.tables[kitLayerTable];
    auto add = [](const char* name, int colour, int flags) {
      KitTableEntry e;
      e.kind = kitLayerTable;
      e.name = name;
      e.color = static_cast<int16_t>(colour);
      e.flags = static_cast<uint8_t>(flags);
      drawingState.kit.tables[kitLayerTable].push_back(e);
    };
    drawingState.kit.tables[kitLayerTable].clear();
    add("0", 7, 0);
    add("RED", 1, 0);
    add("OFF", -3, 0);     // a layer turned off has a negative colour
    // Its colour is positive, so the flag value 1 is what sets this layer apart from a visible
    // one.
    add("FROZEN", 4, 1);
  }
  ~Layers() { drawingState.kit.tables[kitLayerTable] = saved; }
  std::vector<KitTableEntry> saved;
};

// Colour 256 means BYLAYER and is expressed by writing no colour item. The layer must stay the
// first item after the entity name: the linetype test rewrites that item in place.
ItemList line(const char* layer, double x0, double y0, double x1, double y1, int colour = 256) {
  ItemBuilder b("LINE");
  b.text(8, layer);
  if (colour != 256) b.i16(62, colour);
  b.point(10, x0, y0, 0).point(11, x1, y1, 0);
  return b.take();
}

// One scale serves all three axes, and the rotation is in radians. Array counts and spacings are
// not written here; tests that need them append items to the finished list.
ItemList insert(const char* block, const char* layer, double x, double y, double scale = 1, double rotation = 0,
                int colour = 256) {
  ItemBuilder b("INSERT");
  b.text(8, layer);
  if (colour != 256) b.i16(62, colour);
  b.text(2, block).point(10, x, y, 0).real(41, scale).real(42, scale).real(43, scale).real(50, rotation);
  return b.take();
}

// Frames the body with the BLOCK and ENDBLK entities, as a block is stored. The point bx, by is
// the block's base point, the one that lands on the insertion point. The body is taken by value so
// that its lists can be moved into the block.
void addBlock(ListDrawingSource& s, const char* name, std::vector<ItemList> body, double bx = 0, double by = 0) {
  ListDrawingSource::Block b;
  b.name = name;
  b.entities.push_back(ItemBuilder("BLOCK").text(2, name).point(10, bx, by, 0).take());
  for (ItemList& e : body) b.entities.push_back(std::move(e));
  b.entities.push_back(ItemBuilder("ENDBLK").take());
  s.blocks.push_back(std::move(b));
}

// A braced initializer would offer its elements as const, to be copied; the fold moves each list
// into the vector instead. It moves from named arguments too, so a list passed in by name must not
// be used afterwards.
template <class... L>
std::vector<ItemList> lists(L&&... l) {
  std::vector<ItemList> v;
  (v.push_back(std::move(l)), ...);
  return v;
}

// Draws with the default limits and without a drawing folder; tests that need either call
// drawPicture themselves.
Picture draw(ListDrawingSource& s) {
  Picture p;
  drawPicture(s, p);
  return p;
}

// The tolerance absorbs rounding from rotations: the cosine of kPi / 2 comes out near 6e-17, not
// 0.
void expectNear(Point2 p, double x, double y) {
  EXPECT_NEAR(p.x, x, 1e-9);
  EXPECT_NEAR(p.y, y, 1e-9);
}

}  // namespace

TEST(PictureWalk, NestedInsertsScaleRotateAndMoveByTheBasePoint) {
  Layers layers;
  ListDrawingSource s;
  addBlock(s, "B", lists(line("0", 1, 0, 2, 0)), 1, 0);
  addBlock(s, "OUTER", lists(insert("B", "0", 0, 0, 2)));
  s.entities.push_back(insert("OUTER", "0", 10, 10, 1, kPi / 2));
  Picture p = draw(s);
  ASSERT_EQ(p.strips.size(), 1u);
  // The base point 1,0 moves the line to 0,0 - 1,0, the inner scale stretches it to 2,0, the
  // quarter turn makes that 0,2, and the outer insertion point adds 10,10. Applying the steps in
  // another order gives other ends.
  expectNear(p.strips[0].points[0], 10, 10);
  expectNear(p.strips[0].points[1], 10, 12);
}

TEST(PictureWalk, ArrayInsertDrawsEveryCell) {
  Layers layers;
  ListDrawingSource s;
  addBlock(s, "B", lists(line("0", 0, 0, 1, 0)));
  ItemList array = insert("B", "0", 0, 0);
  ItemBuilder more;
  more.i16(70, 3).i16(71, 2).real(44, 5).real(45, 7);
  // insert() has no array arguments, so the column count 3, row count 2 and the spacings 5 and 7
  // are hung on the last item of its chain.
  lastItem(array.head())->next = more.take().release();
  s.entities.push_back(std::move(array));
  Picture p = draw(s);
  std::set<std::pair<long, long>> starts;
  // Rounding lets the set compare exactly in spite of floating-point noise, and the set leaves the
  // order in which cells are drawn open.
  for (const Strip& st : p.strips) starts.insert({std::lround(st.points[0].x), std::lround(st.points[0].y)});
  EXPECT_EQ(starts, (std::set<std::pair<long, long>>{{0, 0}, {5, 0}, {10, 0}, {0, 7}, {5, 7}, {10, 7}}));
}

TEST(PictureWalk, ColoursByLayerByBlockAndNumber) {
  Layers layers;
  ListDrawingSource s;
  addBlock(s, "B", lists(line("0", 0, 0, 1, 0, 0),     // BYBLOCK: the insert's colour
                         line("0", 0, 1, 1, 1),        // layer 0 in a block: the insert's layer
                         line("RED", 0, 2, 1, 2, 5)));  // its own number
  // The insert's own colour 3 differs from the 1 of its layer RED, so a mix-up of BYBLOCK and
  // BYLAYER would change the result.
  s.entities.push_back(insert("B", "RED", 0, 0, 1, 0, 3));
  s.entities.push_back(line("RED", 0, 3, 1, 3));     // BYLAYER
  s.entities.push_back(line("0", 0, 4, 1, 4, 0));    // BYBLOCK outside any block
  Picture p = draw(s);
  ASSERT_EQ(p.strips.size(), 5u);
  // In drawing order: the block's three lines give the insert's 3, RED's 1 through layer 0, and
  // their own 5; then RED's 1 by layer, and 7 for BYBLOCK with no block around it.
  const uint32_t expected[] = {aciColour(3), aciColour(1), aciColour(5), aciColour(1), aciColour(7)};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(p.strips[i].colour, expected[i]) << "line " << i;
  EXPECT_EQ(aciColour(7), 0x000000u);  // white on the CAD screen, black on a light page
  EXPECT_EQ(aciColour(1), 0xFF0000u);
}

TEST(PictureWalk, FrozenAndOffLayersAreLeftOut) {
  Layers layers;
  ListDrawingSource s;
  addBlock(s, "B", lists(line("0", 0, 0, 1, 0), line("RED", 0, 1, 1, 1)));
  s.entities.push_back(line("OFF", 0, 0, 1, 1));
  s.entities.push_back(line("FROZEN", 0, 0, 1, 1));
  s.entities.push_back(insert("B", "FROZEN", 10, 0));  // nothing of a frozen insert
  s.entities.push_back(insert("B", "OFF", 20, 0));     // its own layers' entities only
  Picture p = draw(s);
  ASSERT_EQ(p.strips.size(), 1u);
  // The one line left is the RED one of the insert on OFF, at 0,1 moved by 20. Its neighbour on
  // layer 0 takes the insert's layer and vanishes with it. Freezing the insert's layer hides the
  // RED line as well, turning it off does not.
  expectNear(p.strips[0].points[0], 20, 1);
}

TEST(PictureWalk, ExtrusionPlacesObjectCoordinates) {
  Layers layers;
  ListDrawingSource s;
  // Extrusion -Z mirrors X; extrusion +X turns the circle edge-on (object
  // X, Y, Z along world Y, Z, X).
  s.entities.push_back(ItemBuilder("CIRCLE").text(8, "0").point(10, 2, 3, 0).real(40, 1).point(210, 0, 0, -1).take());
  s.entities.push_back(ItemBuilder("CIRCLE").text(8, "0").point(10, 2, 3, 5).real(40, 1).point(210, 1, 0, 0).take());
  Picture p = draw(s);
  ASSERT_EQ(p.arcs.size(), 2u);
  expectNear(p.arcs[0].centre, -2, 3);
  // The centre 2,3,5 in object axes becomes 5,2,3 in the world, and the view from above drops the
  // last number.
  expectNear(p.arcs[1].centre, 5, 2);
  // u and v are the circle's radius vectors along object X and Y. Object X runs along world Y,
  // giving 0,1; object Y points straight up at the viewer and shrinks to 0,0, which makes the
  // circle a line.
  expectNear(p.arcs[1].u, 0, 1);
  expectNear(p.arcs[1].v, 0, 0);
}

TEST(PictureWalk, BlockInsertedInItselfIsDrawnOnce) {
  Layers layers;
  ListDrawingSource s;
  addBlock(s, "A", lists(line("0", 0, 0, 1, 0), insert("A", "0", 5, 5)));
  s.entities.push_back(insert("A", "0", 0, 0));
  // The insert of A met while A is being drawn adds nothing, so no second line appears at 5,5.
  EXPECT_EQ(draw(s).strips.size(), 1u);
}

TEST(PictureWalk, RunawayArraysAndNestingStopAtTheLimits) {
  Layers layers;
  ListDrawingSource s;
  addBlock(s, "EMPTY", {});
  addBlock(s, "B", lists(line("0", 0, 0, 1, 0)));
  addBlock(s, "NEST", lists(insert("NEST2", "0", 0, 0)));
  addBlock(s, "NEST2", lists(insert("NEST", "0", 1, 0), insert("B", "0", 0, 0)));
  // Each cell is empty, so a limit that counted drawn lines would never be reached over these
  // roughly 1.07 billion copies. The walk has to charge work for the cells themselves.
  ItemList array = insert("EMPTY", "0", 0, 0);  // 32767 x 32767 copies of nothing
  ItemBuilder more;
  more.i16(70, 32767).i16(71, 32767).real(44, 1).real(45, 1);
  lastItem(array.head())->next = more.take().release();
  s.entities.push_back(std::move(array));
  s.entities.push_back(insert("NEST", "0", 0, 0));
  PictureLimits limits;
  limits.work = 100000;
  Picture p;
  drawPicture(s, p, limits);
  EXPECT_TRUE(p.truncated);
  // A cut must also show in the SVG, so that a reader does not take the picture for the whole
  // drawing.
  EXPECT_NE(pictureSvg(p).find("part of the drawing is shown"), std::string::npos);

  // A chain of blocks, each with a line and the next block: as deep as the
  // nesting limit.
  ListDrawingSource chain;
  std::vector<std::string> names;
  for (int i = 0; i < 10; ++i) names.push_back("C" + std::to_string(i));
  // The remainder closes the ring: C9 inserts C0 again, so every block has a successor.
  for (int i = 0; i < 10; ++i)
    addBlock(chain, names[i].c_str(), lists(line("0", 0, i, 1, i), insert(names[(i + 1) % 10].c_str(), "0", 0, 0)));
  chain.entities.push_back(insert("C0", "0", 0, 0));
  // Fresh limits take the small work limit of the first half out of play; only the nesting depth
  // differs from the defaults.
  limits = PictureLimits{};
  limits.nesting = 4;
  Picture d;
  drawPicture(chain, d, limits);
  // C0 to C3 give one line each. The ring has ten blocks, so the depth limit of 4 stops the walk
  // well before a block meets itself.
  EXPECT_EQ(d.strips.size(), 4u);
}

TEST(PictureWalk, PolylinesBulgesWidthsAndFaceMeshes) {
  Layers layers;
  ListDrawingSource s;
  // Bulge and flags are written even when zero. Flags matter for the meshes below, where they tell
  // what kind of vertex follows.
  auto vertex = [](double x, double y, double bulge = 0, int flags = 0) {
    return ItemBuilder("VERTEX").text(8, "0").point(10, x, y, 0).real(42, bulge).i16(70, flags).take();
  };
  s.entities.push_back(ItemBuilder("POLYLINE").text(8, "0").point(10, 0, 0, 0).i16(70, 0).take());
  s.entities.push_back(vertex(0, 0, 1));  // a half circle below the chord
  s.entities.push_back(vertex(2, 0));
  s.entities.push_back(ItemBuilder("SEQEND").take());
  Picture p = draw(s);
  ASSERT_EQ(p.strips.size(), 1u);
  Extents e;
  ASSERT_TRUE(pictureExtents(p, e));
  // A bulge is the tangent of a quarter of the arc's angle, so 1 is a half circle. Over the chord
  // from 0,0 to 2,0 its radius is 1, and running counterclockwise it dips to y = -1.
  EXPECT_NEAR(e.minY, -1, 1e-9);
  EXPECT_NEAR(e.maxY, 0, 1e-9);

  ListDrawingSource wide;
  // The widths on the polyline serve as defaults for vertices that name none. Width 2 along y = 0
  // becomes one filled strip from y = -1 to 1.
  wide.entities.push_back(ItemBuilder("POLYLINE").text(8, "0").point(10, 0, 0, 0).real(40, 2).real(41, 2).take());
  wide.entities.push_back(vertex(0, 0));
  wide.entities.push_back(vertex(10, 0));
  wide.entities.push_back(ItemBuilder("SEQEND").take());
  Picture w = draw(wide);
  ASSERT_EQ(w.strips.size(), 1u);
  EXPECT_TRUE(w.strips[0].filled);
  ASSERT_TRUE(pictureExtents(w, e));
  EXPECT_NEAR(e.maxY - e.minY, 2, 1e-9);

  ListDrawingSource face;  // a polyface mesh: a triangle with one invisible edge
  face.entities.push_back(ItemBuilder("POLYLINE").text(8, "0").point(10, 0, 0, 0).i16(70, 64).take());
  face.entities.push_back(vertex(0, 0, 0, 192));
  face.entities.push_back(vertex(4, 0, 0, 192));
  face.entities.push_back(vertex(0, 3, 0, 192));
  // A face record names its corners by vertex number, counted from 1. The minus on 2 hides the
  // edge from corner 2 to corner 3, leaving the edges 1-2 and 3-1 as two strips.
  face.entities.push_back(ItemBuilder("VERTEX").text(8, "0").i16(70, 128).i16(71, 1).i16(72, -2).i16(73, 3).take());
  face.entities.push_back(ItemBuilder("SEQEND").take());
  EXPECT_EQ(draw(face).strips.size(), 2u);

  ListDrawingSource mesh;  // a 2 x 3 polygon mesh: its 2 rows and 3 columns
  mesh.entities.push_back(
      ItemBuilder("POLYLINE").text(8, "0").point(10, 0, 0, 0).i16(70, 16).i16(71, 2).i16(72, 3).take());
  // Vertices are listed row by row with the column changing fastest. In another order the strips
  // would join the wrong neighbours.
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j) mesh.entities.push_back(vertex(j, i, 0, 64));
  mesh.entities.push_back(ItemBuilder("SEQEND").take());
  Picture m = draw(mesh);
  ASSERT_EQ(m.strips.size(), 5u);
  // Rows come first, each with three points; index 2 is therefore the first column, with two.
  EXPECT_EQ(m.strips[0].points.size(), 3u);
  EXPECT_EQ(m.strips[2].points.size(), 2u);
}

TEST(PictureWalk, DimensionDrawsItsBlock) {
  Layers layers;
  ListDrawingSource s;
  addBlock(s, "*D1", lists(line("0", 1, 1, 4, 1)));
  s.entities.push_back(ItemBuilder("DIMENSION").text(8, "0").text(2, "*D1").point(10, 4, 1, 0).take());
  Picture p = draw(s);
  ASSERT_EQ(p.strips.size(), 1u);
  // The block of a dimension already holds drawing coordinates. If the dimension's point 4,1 were
  // taken as an insertion offset, this end would land at 8,2.
  expectNear(p.strips[0].points[1], 4, 1);
}

TEST(PictureWalk, FailingSourceLeavesWhatWasReadMarkedDamaged) {
  Layers layers;
  struct Failing : ListDrawingSource {
    // Hands over one entity and then reports failure, as a reader does that breaks off in
    // mid-file. What it delivered must still be drawn, with the damage flagged in the picture and
    // noted in the SVG.
    bool drawingEntities(std::vector<ItemList>& out) override {
      out.push_back(line("0", 0, 0, 1, 1));
      return false;
    }
  } s;
  Picture p = draw(s);
  EXPECT_TRUE(p.damaged);
  EXPECT_EQ(p.strips.size(), 1u);
  std::string svg = pictureSvg(p);
  EXPECT_NE(svg.find("<path"), std::string::npos);
  EXPECT_NE(svg.find("reading stopped"), std::string::npos);
}

TEST(PictureSvg, LinetypesBecomeDashArraysScaledWithTheInsert) {
  Layers layers;
  // Saved by hand, as no guard covers linetypes in this test.
  auto saved = drawingState.kit.tables[kitLinetypeTable];
  KitTableEntry dashed;
  dashed.kind = kitLinetypeTable;
  dashed.name = "DASHED";
  dashed.dashCount = 3;
  dashed.dashes[0] = 0.5;   // dash
  dashed.dashes[1] = -0.25; // gap
  dashed.dashes[2] = 0;     // dot
  drawingState.kit.tables[kitLinetypeTable] = {KitTableEntry{}, dashed};
  ListDrawingSource s;
  ItemList l = line("0", 0, 0, 10, 0);
  // Only the code and text change, so the line ends up with a linetype item and no layer item.
  l.head()->next->text = "DASHED";  // its layer item made a linetype item
  l.head()->next->code = 6;
  addBlock(s, "B", lists(std::move(l)));
  s.entities.push_back(insert("B", "0", 0, 0, 2));
  Picture p = draw(s);
  // Restored before the first ASSERT, since a failed ASSERT returns at once and would leave the
  // changed table to later tests.
  drawingState.kit.tables[kitLinetypeTable] = saved;
  ASSERT_EQ(p.strips.size(), 1u);
  ASSERT_EQ(p.strips[0].dashes.size(), 3u);
  EXPECT_DOUBLE_EQ(p.strips[0].dashes[0], 1.0);  // twice the pattern in a block inserted twice as large
  // 20 world units over 800 pixels less the margins: 37.7 pixels a unit; the
  // dot closes the array with a gap of its own.
  std::string svg = pictureSvg(p, 800);
  // The view is 20 units plus 3 % on each side, 21.2 in all, and 800 / 21.2 gives 37.74 pixels for
  // the dash of 1. The extra gap keeps the count even: SVG repeats an odd list, which would swap
  // dashes and gaps on every second round.
  EXPECT_NE(svg.find("stroke-dasharray=\"37.74 18.87 0.01 0.01\""), std::string::npos) << svg;
}

TEST(PictureSvg, ViewFitsTheGeometryDrawn) {
  Picture p;
  p.strips.push_back({{{100, 100}, {200, 150}}, 0, false, false, {}});
  std::string svg = pictureSvg(p, 800);
  // 3 % of the longer side around the geometry, 800 pixels along it.
  EXPECT_NE(svg.find("width=\"800\" height=\"423\""), std::string::npos) << svg;
  // The margin is 3 % of 100, so the view runs from 97 to 203 and from 97 to 153. That is 106 by
  // 56 units, and 800 * 56 / 106 rounds to the height 423.
  EXPECT_NE(svg.find("data-view=\"97 97 203 153\""), std::string::npos) << svg;
  // SVG's y runs downward, so heights are measured from the view's top at 153: the point 100,100
  // lies 53 units below it, or 400 pixels, and 200,150 lies 3 units below, or 22.6.
  EXPECT_NE(svg.find("d=\"M22.6 400L777.4 22.6\""), std::string::npos) << svg;

  std::string empty = pictureSvg(Picture{});
  EXPECT_NE(empty.find("empty drawing"), std::string::npos);
  // rfind with position 0 can match only at the very start, so even an empty picture must open as
  // an SVG element.
  EXPECT_EQ(empty.rfind("<svg", 0), 0u);
}

TEST(PictureText, ControlCodesAndCodePage) {
  // A numbered code takes at most three digits: "%%1292.0000" is character 129 followed by
  // "2.0000", and "%%65" shows that two are enough. Underline switches and raw control characters
  // vanish, a lone percent sign stays, and bytes above 127 are read in the Windows code page. One
  // literal is split so that its "b" is not read as part of the hex escape before it.
  const std::pair<const char*, const char*> cases[] = {
      {"45%%d", "45\u00b0"},          {"90%%127", "90\u00b0"},   {"%%1292.0000", "\u23002.0000"},
      {"%%p0.1", "\u00b10.1"},         {"%%c5", "\u23005"},       {"%%uA%%uB", "AB"},
      {"100%%%", "100%"},              {"caf\xe9", "caf\u00e9"},  {"a\x01\x7f" "b", "ab"},
      {"\x80", "\u20ac"},              {"%%65", "A"},             {"50%", "50%"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(cadText(in), out) << in;
  // Font codes are character numbers for a shape font, not Unicode: the degree sign stays 127
  // here, while cadText turns it into U+00B0.
  EXPECT_EQ(fontCodes("a%%db%%%c%%u%%065\x01"), (std::vector<int>{97, 127, 98, 37, 99, 65}));
  EXPECT_EQ(xmlEscaped("a<b&c>\"d\""), "a&lt;b&amp;c&gt;&quot;d&quot;");

  Picture p;
  TextLine t;
  t.xAxis = {1, 0};
  t.yAxis = {0, 1};
  t.utf8 = "x<y & z";
  p.texts.push_back(t);
  std::string svg = pictureSvg(p);
  EXPECT_NE(svg.find(">x&lt;y &amp; z</text>"), std::string::npos) << svg;
}

namespace {

// It returns void because ASSERT macros need that. A failure leaves this helper only; the calling
// test goes on.
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  ASSERT_TRUE(writeAll(path, bytes)) << path;
}

// The name is either "FILE*number" or a shape's own name. Rotation and oblique angle are in
// radians, and an oblique angle of zero is left out of the entity.
ItemList shapeEntity(const char* name, double x, double y, double size, double rotation = 0, double width = 1,
                     double oblique = 0) {
  ItemBuilder b("SHAPE");
  b.text(8, "0").point(10, x, y, 0).real(40, size).text(2, name).real(50, rotation).real(41, width);
  if (oblique != 0) b.real(51, oblique);
  return b.take();
}

// Installs one text style and one shape-file entry, restoring the old table at the end of the
// scope. The text style must stay at index 0, where the font test changes its file name.
struct ShapeStyles {
  ShapeStyles() : saved(drawingState.kit.tables[kitStyleTable]) {
    KitTableEntry text, shapes;
    text.kind = shapes.kind = kitStyleTable;
    text.name = "STANDARD";
    text.fontFile = "TXT";
    shapes.flags = 0x01;  // a shape file's entry
    shapes.fontFile = "SYMS";
    drawingState.kit.tables[kitStyleTable] = {text, shapes};
  }
  ~ShapeStyles() { drawingState.kit.tables[kitStyleTable] = saved; }
  std::vector<KitTableEntry> saved;
};

}  // namespace

// The shape 5 of SYMS: east one vector, then north one.
TEST(PictureShape, DrawnFromTheShapeFileBesideTheDrawingOrInTheCurrentDirectory) {
  Layers layers;
  ShapeStyles styles;
  TempDir folder("qorpicshape");
  ASSERT_FALSE(folder.path().empty());
  writeBytes(folder.path() + "/SYMS.SHX", shapeFileBytes({{5, "ELL", {0x10, 0x14, 0}}}));
  // A source handing out its entities once.
  auto source = [] {
    ListDrawingSource s;
    // Size 2, turned a quarter, half as wide, slanted by atan(1/2).
    s.entities.push_back(shapeEntity("SYMS*5", 10, 10, 2, kPi / 2, 0.5, std::atan(0.5)));
    s.entities.push_back(shapeEntity("ELL", 0, 0, 1));  // by name, through the shape-file style
    return s;
  };
  // Each draw gets a newly built source, because one source serves a single walk.
  ListDrawingSource s = source();
  Picture p;
  drawPicture(s, p, {}, folder.path() + "/");
  ASSERT_EQ(p.strips.size(), 2u);
  ASSERT_EQ(p.strips[0].points.size(), 3u);
  expectNear(p.strips[0].points[0], 10, 10);
  expectNear(p.strips[0].points[1], 10, 11);
  // The corner 1,1 grows to 1,2 by size 2 and width 0.5, the slant adds 2 * 0.5 to x for 2,2, and
  // the quarter turn gives -2,2, which is added to 10,10.
  expectNear(p.strips[0].points[2], 8, 12);
  ASSERT_EQ(p.strips[1].points.size(), 3u);
  expectNear(p.strips[1].points[2], 1, 1);

  // Not beside the drawing: the current directory's file; none: a cross.
  {
    TempCurrentDir here("qorpicshapecwd");
    // This SYMS differs from the one in the folder, so the point checked below shows which file
    // was read. The scope's end leaves this directory again, before the case in which no file is
    // found.
    writeBytes("SYMS.SHX", shapeFileBytes({{5, "ELL", {0x20, 0}}}));
    Picture q;
    ListDrawingSource again = source();
    drawPicture(again, q);
    ASSERT_EQ(q.strips.size(), 2u);
    expectNear(q.strips[0].points[1], 10, 12);  // two vectors east, half as wide, turned
  }
  // A shape of 60,000 vectors inserted a thousand times stops at the
  // picture's limit of work.
  writeBytes(folder.path() + "/BIG.SHX", shapeFileBytes({{1, "BIG", [] {
                                                          std::vector<uint8_t> v(60000, 0x11);
                                                          v.push_back(0);
                                                          return v;
                                                        }()}}));
  ListDrawingSource big;
  for (int i = 0; i < 1000; ++i) big.entities.push_back(shapeEntity("BIG*1", i, 0, 1));
  Picture runaway;
  PictureLimits limits;
  limits.work = 1000000;
  drawPicture(big, runaway, limits, folder.path() + "/");
  EXPECT_TRUE(runaway.truncated);
  // One insert costs about 60,000 steps, so a million runs out in the seventeenth; 20 leaves a
  // little room. Without the limit there would be 1000 strips of 60,000 vectors.
  EXPECT_LE(runaway.strips.size(), 20u);

  Picture none;
  ListDrawingSource last = source();
  drawPicture(last, none);
  ASSERT_EQ(none.strips.size(), 4u);  // two crossing lines for each
  // The cross reaches half the size, 1 unit, each way from 10,10. The entity's width, slant and
  // rotation do not show in it.
  expectNear(none.strips[0].points[0], 9, 9);
  expectNear(none.strips[0].points[1], 11, 11);
}

// A font of two characters, capitals four vector lengths high: "I" a
// stroke up, two lengths wide; a space three.
TEST(PictureShape, TextInAShapeFontIsDrawnWithItsStrokes) {
  Layers layers;
  ShapeStyles styles;
  drawingState.kit.tables[kitStyleTable][0].fontFile = "TESTFONT";
  TempDir folder("qorpicfont");
  ASSERT_FALSE(folder.path().empty());
  writeBytes(folder.path() + "/TESTFONT.SHX",
             shapeFileBytes({{0, "TESTFONT", {4, 1, 0, 0}}, {32, "SPC", {2, 0x30, 0}}, {73, "I", {0x44, 2, 0x4C, 0x20, 0}}}));
  struct Case {
    int h, v;
    double x0, y0;  // where the first stroke starts (the text height is 2; aligned at 20,0)
  };
  // Text height 2 over four vector lengths makes each 0.5 units, so "I I" is 2 + 3 + 2 lengths, or
  // 3.5 units. Centred on 20 it starts at 18.25, right-aligned at 16.5. Vertically, bottom
  // alignment lifts the baseline by the 0.5 below it, middle lowers it by 1 and top by 2.
  const Case cases[] = {{0, 0, 10, 0}, {1, 0, 18.25, 0}, {2, 3, 16.5, -2}, {0, 1, 20, 0.5}, {0, 2, 20, -1}};
  for (const Case& c : cases) {
    ListDrawingSource s;
    ItemBuilder b("TEXT");
    b.text(8, "0").point(10, 10, 0, 0).real(40, 2).text(1, "I I");
    // Without alignment the text starts at its first point, 10,0; with any alignment the second
    // point, 20,0, counts instead.
    if (c.h || c.v) b.i16(72, c.h).i16(73, c.v).point(11, 20, 0, 0);
    s.entities.push_back(b.take());
    Picture p;
    drawPicture(s, p, {}, folder.path() + "/");
    EXPECT_TRUE(p.texts.empty());
    // One strip for each "I"; the space moves the pen without drawing.
    ASSERT_EQ(p.strips.size(), 2u) << c.h << c.v;
    expectNear(p.strips[0].points[0], c.x0, c.y0);
    expectNear(p.strips[0].points[1], c.x0, c.y0 + 2);
    expectNear(p.strips[1].points[0], c.x0 + 2.5, c.y0);  // after "I" and the space: 5/4 of the height
  }
  // Not found: a plain text.
  drawingState.kit.tables[kitStyleTable][0].fontFile = "NOFONT";
  ListDrawingSource s;
  s.entities.push_back(ItemBuilder("TEXT").text(8, "0").point(10, 10, 0, 0).real(40, 2).text(1, "I I").take());
  EXPECT_EQ(draw(s).texts.size(), 1u);
}

namespace {

// Sets the header's point mode and size for one scope. The initializers save the old values before
// the body overwrites them.
struct PointVars {
  PointVars(int mode, double size) : mode_(drawingState.kit.header.vars.pdmode), size_(drawingState.kit.header.vars.pdsize) {
    drawingState.kit.header.vars.pdmode = static_cast<int16_t>(mode);
    drawingState.kit.header.vars.pdsize = size;
  }
  ~PointVars() {
    drawingState.kit.header.vars.pdmode = mode_;
    drawingState.kit.header.vars.pdsize = size_;
  }
  int16_t mode_;
  double size_;
};

// The stroke path of one colour in an SVG: its subpaths' start and end
// points (SVG arcs by their end points).
struct PathSummary {
  int subpaths = 0;
  // The limits start inverted so that the first point sets all four.
  double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
};
// Reads the first path whose colour is followed directly by the vector-effect attribute. Dots
// carry a stroke width at that place and are passed over. With no such path the summary keeps zero
// subpaths and its limits mean nothing.
PathSummary strokePath(const std::string& svg, const std::string& colour) {
  PathSummary out;
  size_t at = svg.find("<path stroke=\"" + colour + "\" vector-effect");
  if (at == std::string::npos) return out;
  at = svg.find(" d=\"", at) + 4;
  std::string d = svg.substr(at, svg.find('"', at) - at);
  std::vector<double> numbers;
  char command = 0;
  auto flush = [&] {
    // Numbers needed per command: seven for an arc, one for a horizontal step, two for a point.
    // The last two of an arc are its end point, so the same indexing serves both.
    size_t need = command == 'A' ? 7 : command == 'h' ? 1 : 2;
    if (command == 0 || numbers.size() < need) return;
    // The number after "h" is a relative step, not a position, and would spoil the extent.
    if (command != 'h') {
      double x = numbers[need - 2], y = numbers[need - 1];
      out.minX = std::min(out.minX, x), out.maxX = std::max(out.maxX, x);
      out.minY = std::min(out.minY, y), out.maxY = std::max(out.maxY, y);
    }
    numbers.erase(numbers.begin(), numbers.begin() + static_cast<long>(need));
  };
  for (size_t i = 0; i < d.size();) {
    char c = d[i];
    if (std::isalpha(static_cast<unsigned char>(c))) {
      command = c;
      if (c == 'M') ++out.subpaths;
      ++i;
    } else if (c == ' ') {
      ++i;
    } else {
      size_t used = 0;
      // stod stops at the first character outside the number and reports how many it used, so
      // "22.6L" yields 22.6 and leaves the letter for the next round. Separators other than
      // blanks, such as commas, would make it throw.
      numbers.push_back(std::stod(d.substr(i), &used));
      i += used;
      flush();
    }
  }
  return out;
}

}  // namespace

TEST(PicturePoints, MarkersByModeAndSize) {
  struct Case {
    int mode;
    double size;
    bool dot;
    int subpaths;     // of the marker
    double w, h;      // its extent in world units (of a 106-unit square view)
  };
  // The low digit picks the strokes, 32 adds a circle and 64 a square: 99 is 64 + 32 + 3, hence
  // four subpaths. Cross strokes reach a full size each way, 20 for size 10, while circle and
  // square measure 10. Mode 33 shows height 0 because its arcs are counted by end points, which
  // lie on one horizontal line.
  const Case markers[] = {
      {0, 10, true, 0, 0, 0},      {1, 10, false, 0, 0, 0},   {2, 10, false, 2, 20, 20},
      {3, 10, false, 2, 20, 20},   {4, 10, false, 1, 0, 5},   {34, 10, false, 3, 20, 20},
      {64, 10, true, 1, 10, 10},   {33, 10, false, 1, 10, 0},  {97, 10, false, 2, 10, 10},
      {99, 10, false, 4, 20, 20},
      {2, -0.05, false, 2, 10.6, 10.6},  // 5 % of the view's height
      {3, -0.2, false, 2, 42.4, 42.4},
  };
  for (const Case& c : markers) {
    Picture p;
    // This diagonal fixes the view at 100 units plus a margin of 3 on each side, whatever the
    // marker does.
    p.strips.push_back({{{0, 0}, {100, 100}}, 0, false, false, {}});
    p.dots.push_back({{50, 50}, 0xff0000, c.mode, c.size, 0});
    std::string svg = pictureSvg(p, 800);
    const double scale = 800 / 106.0;
    EXPECT_EQ(svg.find("stroke=\"#ff0000\" stroke-width=\"3\"") != std::string::npos, c.dot) << c.mode;
    PathSummary m = strokePath(svg, "#ff0000");
    EXPECT_EQ(m.subpaths, c.subpaths) << c.mode;
    if (c.subpaths == 0) continue;
    EXPECT_NEAR(m.maxX - m.minX, c.w * scale, 0.2) << c.mode;
    EXPECT_NEAR(m.maxY - m.minY, c.h * scale, 0.2) << c.mode;
    // The marker at 50 lies 53 units from the view's left edge. The tolerance of 0.2 pixels allows
    // for the rounding of SVG coordinates.
    EXPECT_NEAR((m.maxX + m.minX) / 2, 53 * scale, 0.2) << c.mode;
  }
  // A marker of its own size widens the view; one sized by the view does not.
  Picture p;
  p.dots.push_back({{0, 0}, 0, 2, 10, 0});
  p.dots.push_back({{100, 0}, 0, 2, -0.05, 0});
  Extents e;
  ASSERT_TRUE(pictureExtents(p, e));
  EXPECT_LT(e.minX, -5 + 1e-9);
  // A size given as a share of the view cannot widen that view without depending on its own
  // result, so the second marker counts as a bare point.
  EXPECT_NEAR(e.maxX, 100, 1e-9);
}

TEST(PicturePoints, HeaderModeSizeAndAngleReachTheMarker) {
  Layers layers;
  struct Case {
    int mode;
    double size;
    size_t dots;
    double markerSize;
  };
  // Negative header sizes are percentages and arrive as fractions, -10 as -0.1; zero stands for 5
  // %, and positive sizes pass unchanged. Mode 1 shows nothing, so no dot is recorded.
  const Case cases[] = {{35, -10, 1, -0.1}, {35, 0, 1, -0.05}, {2, 2.5, 1, 2.5}, {1, 1, 0, 0}, {7, 1, 1, 1}};
  for (const Case& c : cases) {
    // Built anew for each case, so the header is back to its old values before the next case saves
    // them.
    PointVars vars(c.mode, c.size);
    ListDrawingSource s;
    addBlock(s, "P", lists(ItemBuilder("POINT").text(8, "0").point(10, 1, 0, 0).real(50, 0.5).take()));
    s.entities.push_back(insert("P", "0", 0, 0, 1, kPi / 2));
    Picture p = draw(s);
    ASSERT_EQ(p.dots.size(), c.dots) << c.mode;
    if (!c.dots) continue;
    EXPECT_EQ(p.dots[0].mode, c.mode == 7 ? 0 : c.mode);  // an unknown marker is a dot
    EXPECT_DOUBLE_EQ(p.dots[0].size, c.markerSize);
    EXPECT_NEAR(p.dots[0].angle, kPi / 2 - 0.5, 1e-12);  // the stored angle runs clockwise
    expectNear(p.dots[0].at, 0, 1);
  }
}

namespace {

// Appends the thickness and the extrusion direction, then takes the finished list, so the builder
// must not carry either item already.
ItemList thick(ItemBuilder b, double thickness, double ex, double ey, double ez) {
  b.real(39, thickness).point(210, ex, ey, ez);
  return b.take();
}

}  // namespace

// Thickness runs along the extrusion: seen from above it shows only where
// the extrusion is tilted out of the Z axis, here along the world X axis
// (object X is world Y, object Y world Z): the far end, and the edges
// joining the two ends.
TEST(PictureThickness, FarEndAndJoiningEdgesWhereTheExtrusionTilts) {
  Layers layers;
  // The auto return type builds a new value from the moved builder, before the temporary it was
  // chained on is gone.
  auto lineB = [] { return std::move(ItemBuilder("LINE").text(8, "0").point(10, 0, 0, 0).point(11, 0, 5, 0)); };
  auto solidB = [] {
    return std::move(ItemBuilder("SOLID").text(8, "0").point(10, 0, 0, 0).point(11, 1, 0, 0).point(12, 0, 1, 0)
                         .point(13, 1, 1, 0));
  };
  struct Case {
    const char* what;
    ItemList entity;
    size_t strips, arcs;
    // True where the thickness runs along world X, which puts each point at x = 0 or x = 2. Cases
    // seen end-on set it to false.
    bool across = true;
  };
  Case cases[] = {
      {"line along Z", thick(lineB(), 2, 0, 0, 1), 1, 0, false},
      {"line across", thick(lineB(), 2, 1, 0, 0), 4, 0},
      {"circle across", thick(std::move(ItemBuilder("CIRCLE").text(8, "0").point(10, 0, 0, 0).real(40, 1)), 2, 1, 0, 0),
       2, 2},
      {"arc across", thick(std::move(ItemBuilder("ARC").text(8, "0").point(10, 0, 0, 0).real(40, 1).real(50, 0)
                                         .real(51, kPi / 2)), 2, 1, 0, 0), 2, 2},
      {"solid along Z", thick(solidB(), 2, 0, 0, 1), 1, 0, false},
      {"solid across", thick(solidB(), 2, 1, 0, 0), 6, 0},
      {"point across", thick(std::move(ItemBuilder("POINT").text(8, "0").point(10, 0, 0, 0)), 2, 1, 0, 0), 1, 0},
  };
  for (Case& c : cases) {
    ListDrawingSource s;
    // Moves the list out of the table, which is why the loop takes its cases by non-const
    // reference.
    s.entities.push_back(std::move(c.entity));
    Picture p = draw(s);
    EXPECT_EQ(p.strips.size(), c.strips) << c.what;
    EXPECT_EQ(p.arcs.size(), c.arcs) << c.what;
    for (const Strip& st : p.strips)
      for (Point2 q : st.points)
        if (c.across) {
          EXPECT_TRUE(std::fabs(q.x) < 1e-9 || std::fabs(q.x - 2) < 1e-9) << c.what;
        }
  }
  // The line's far end, and a circle's outline: its silhouette edges where
  // its tangent runs along the thickness.
  ListDrawingSource s;
  s.entities.push_back(thick(lineB(), 2, 1, 0, 0));
  s.entities.push_back(
      thick(std::move(ItemBuilder("CIRCLE").text(8, "0").point(10, 0, 0, 0).real(40, 1)), 2, 1, 0, 0));
  Picture p = draw(s);
  std::set<std::pair<long, long>> ends;
  for (const Strip& st : p.strips)
    for (Point2 q : st.points) ends.insert({std::lround(q.x * 10), std::lround(q.y * 10)});
  // In tenths of a unit: the line gives y = 0 and 5 at both x = 0 and x = 2. The circle, seen
  // edge-on, is joined at its outermost points y = -1 and 1.
  EXPECT_EQ(ends, (std::set<std::pair<long, long>>{{0, 0}, {0, 50}, {20, 0}, {20, 50}, {0, 10}, {0, -10}, {20, 10},
                                                  {20, -10}}));

  // A polyline's edges stand at its vertices only, not along its bulges;
  // a block inserted tilted shows the thickness of its entities too.
  ListDrawingSource poly;
  poly.entities.push_back(thick(std::move(ItemBuilder("POLYLINE").text(8, "0").i16(66, 1).point(10, 0, 0, 0)), 1,
                                1, 0, 0));
  poly.entities.push_back(ItemBuilder("VERTEX").text(8, "0").point(10, 0, 0, 0).real(42, 1).take());
  poly.entities.push_back(ItemBuilder("VERTEX").text(8, "0").point(10, 2, 0, 0).take());
  poly.entities.push_back(ItemBuilder("VERTEX").text(8, "0").point(10, 2, 2, 0).take());
  poly.entities.push_back(ItemBuilder("SEQEND").text(8, "0").take());
  // The thickness belongs to the line and runs along the block's Z axis; the insert below has
  // thickness 0 and only tilts that axis into view.
  addBlock(poly, "L", lists(ItemBuilder("LINE").text(8, "0").real(39, 3).point(10, 0, 0, 0).point(11, 0, 5, 0).take()));
  poly.entities.push_back(thick(std::move(ItemBuilder("INSERT").text(8, "0").text(2, "L").point(10, 0, 0, 0)), 0,
                                0, 1, 0));
  Picture q = draw(poly);
  // Two outlines of the polyline, three edges for its three vertices although the first segment is
  // curved, and the line's two ends with two joining edges.
  EXPECT_EQ(q.strips.size(), 2u + 3u + 4u);
}
