// Compiled shape files: the header and index read, and the strokes each
// code of a shape's definition draws, checked against hand-worked figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "picture/shape_file.h"
#include "picture_shape_fixture.h"
#include "test_support.h"

using namespace picture;

namespace {

// Turns small shape definitions into shape file bytes, parses them and compares the strokes drawn
// with expected figures. Two tables of cases, one for vectors and pen codes and one for arcs,
// serve both the direct checks and the final comparison, in which a Python script gets the shape
// file and the strokes as text. Separate tests cover the index, files that must be refused and
// definitions that are malformed.
constexpr double kPi = 3.14159265358979323846;

// EXPECT is used because ASSERT cannot return from a function with a result; after a failed parse
// the test is marked as failed but goes on with whatever f holds.
ShapeFile parsed(const std::vector<FixtureShape>& shapes) {
  ShapeFile f;
  std::vector<uint8_t> bytes = shapeFileBytes(shapes);
  EXPECT_TRUE(parseShapeFile(bytes, f));
  return f;
}

// Gives the two's complement byte for a signed argument from -128 to 127: s8(-3) is 0xFD and
// s8(-127) is 0x81.
uint8_t s8(int v) { return static_cast<uint8_t>(static_cast<int8_t>(v)); }

using Lines = std::vector<std::vector<Point2>>;

// The ASSERTs on the sizes guard the indexing below. They leave only this function, so a caller's
// loop still goes on to its next case.
void expectLines(const ShapeStrokes& got, const Lines& want, Point2 end, const std::string& what) {
  ASSERT_EQ(got.lines.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ(got.lines[i].size(), want[i].size()) << what << " line " << i;
    for (size_t k = 0; k < want[i].size(); ++k) {
      EXPECT_NEAR(got.lines[i][k].x, want[i][k].x, 1e-9) << what << " line " << i << " point " << k;
      EXPECT_NEAR(got.lines[i][k].y, want[i][k].y, 1e-9) << what << " line " << i << " point " << k;
    }
  }
  EXPECT_NEAR(got.end.x, end.x, 1e-9) << what;
  EXPECT_NEAR(got.end.y, end.y, 1e-9) << what;
}

double distance(Point2 a, Point2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Definitions and the strokes they draw, worked out by hand.
struct StrokeCase {
  const char* what;
  std::vector<uint8_t> bytes;
  // Passed on to strokeShape; it decides whether the command after code 14 is drawn or skipped.
  bool vertical;
  Lines lines;
  // Where the pen rests after the last code, checked apart from the lines because a move with the
  // pen up shows in no line.
  Point2 end;
};

// A vector byte holds the length in its high four bits and the direction in its low four. Odd
// directions go the full length along one axis and half along the other: in the first case 0x21
// goes from (2,1) to (4,2), and 0x1B then goes by (-0.5,-1) to (3.5,1).
std::vector<StrokeCase> strokeCases() {
  // Scale codes build on each other: 3,2 halves the unit, so 0x10 ends at 0.5, and 4,6 then makes
  // it 3, so 0x14 rises by 3. Code 14 must skip the next command together with its arguments, or
  // these would be read as codes.
  return {
      {"vectors in the even and odd directions", {0x20, 0x14, 0x21, 0x1B, 0}, false,
       {{{0, 0}, {2, 0}, {2, 1}, {4, 2}, {3.5, 1}}}, {3.5, 1}},
      {"the sixteen directions, one vector each",
       {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0}, false,
       {{{0, 0}, {1, 0}, {2, 0.5}, {3, 1.5}, {3.5, 2.5}, {3.5, 3.5}, {3, 4.5}, {2, 5.5}, {1, 6}, {0, 6},
         {-1, 5.5}, {-2, 4.5}, {-2.5, 3.5}, {-2.5, 2.5}, {-2, 1.5}, {-1, 0.5}, {0, 0}}},
       {0, 0}},
      {"pen up and down", {0x10, 2, 0x10, 1, 0x1C, 0}, false, {{{0, 0}, {1, 0}}, {{2, 0}, {2, -1}}}, {2, -1}},
      {"divide and multiply the scale", {3, 2, 0x10, 4, 6, 0x14, 0}, false, {{{0, 0}, {0.5, 0}, {0.5, 3}}},
       {0.5, 3}},
      {"push and pop", {5, 0x14, 6, 0x10, 0}, false, {{{0, 0}, {0, 1}}, {{0, 0}, {1, 0}}}, {1, 0}},
      {"subshape with the pen and scale carried", {4, 2, 7, 9, 0x14, 0}, false, {{{0, 0}, {2, 0}, {2, 2}}}, {2, 2}},
      {"one displacement", {8, s8(-3), 2, 0}, false, {{{0, 0}, {-3, 2}}}, {-3, 2}},
      {"displacements up to (0,0)", {2, 9, 1, 0, 1, 1, 0, 0, 1, 0x10, 0}, false, {{{2, 1}, {3, 1}}}, {3, 1}},
      {"vertical-only command skipped", {14, 8, 5, 5, 0x10, 0}, false, {{{0, 0}, {1, 0}}}, {1, 0}},
      {"vertical-only command drawn", {14, 8, 5, 5, 0x10, 0}, true, {{{0, 0}, {5, 5}, {6, 5}}}, {6, 5}},
      {"vertical-only displacement list skipped", {14, 9, 1, 1, 2, 2, 0, 0, 0x10, 0}, false, {{{0, 0}, {1, 0}}},
       {1, 0}},
      {"vertical-only arc list skipped", {14, 13, 2, 0, 127, 0, 0, 0x10, 0}, false, {{{0, 0}, {1, 0}}}, {1, 0}},
      {"straight bulge arcs", {13, 3, 0, 0, 0, 2, 0, 0, 0, 0}, false, {{{0, 0}, {3, 0}, {3, 2}}}, {3, 2}},
  };
}

// The pen starts at (0,0), which therefore lies on the circle: centre and radius must agree with
// that.
struct ArcCase {
  const char* what;
  std::vector<uint8_t> bytes;
  Point2 centre;
  double radius;
  Point2 end;
  Point2 through;  // a point the arc passes
};

// In an octant arc's last byte, 0x80 means clockwise, the next digit is the starting octant and
// the low digit the number of octants, 0 standing for all eight. So 0x43 with radius 1 starts at
// 180 degrees, puts the centre at (1,0) and ends at 315 degrees.
std::vector<ArcCase> arcCases() {
  // The offsets are 256ths of an octant. With 0x12 the arc starts in octant 1 and spans two, the
  // second being the one it ends in: 45 + 9.84 = 54.84 degrees to 90 + 4.92 = 94.92.
  const double a0 = (45 + 56 * 45.0 / 256) * kPi / 180, a1 = (90 + 28 * 45.0 / 256) * kPi / 180;
  // The arc starts at the origin, so the centre lies one radius back along the starting angle.
  const Point2 fc{-3 * std::cos(a0), -3 * std::sin(a0)};
  // Clockwise: from 45° less 56/256 of an octant to 0° less 28/256.
  const double c0 = (45 - 56 * 45.0 / 256) * kPi / 180, c1 = -28 * 45.0 / 256 * kPi / 180;
  const Point2 cc{-3 * std::cos(c0), -3 * std::sin(c0)};
  // Bulge byte 53: 53/127 = tan(θ/4) over the chord (0,0)-(2,0).
  const double theta = 4 * std::atan(53.0 / 127), qr = 1 / std::sin(theta / 2), qh = qr * std::cos(theta / 2);
  // For bulge 53 over a chord of 2, theta is about 90.6 degrees, the radius 1.407 and the centre
  // 0.989 above the chord. A positive bulge runs counter-clockwise, so the arc dips below the
  // chord, to y = -0.417.
  return {
      {"octant arc counter-clockwise from octant 0 over 2", {10, 2, 0x02, 0}, {-2, 0}, 2, {-2, 2},
       {-2 + std::sqrt(2.0), std::sqrt(2.0)}},
      {"octant arc clockwise from octant 0 over 2", {10, 2, 0x82, 0}, {-2, 0}, 2, {-2, -2},
       {-2 + std::sqrt(2.0), -std::sqrt(2.0)}},
      {"octant arc from octant 4 over 3", {10, 1, 0x43, 0}, {1, 0}, 1, {1 + std::cos(7 * kPi / 4), -std::sin(kPi / 4)},
       {1, -1}},
      {"full circle", {10, 1, 0x00, 0}, {-1, 0}, 1, {0, 0}, {-2, 0}},
      {"scaled octant arc", {4, 3, 10, 1, 0x24, 0}, {0, -3}, 3, {0, -6}, {-3, -3}},
      {"fractional arc from 54.8 to 94.9 degrees", {11, 56, 28, 0, 3, 0x12, 0}, fc, 3,
       {fc.x + 3 * std::cos(a1), fc.y + 3 * std::sin(a1)}, {fc.x + 3 * std::cos(1.5), fc.y + 3 * std::sin(1.5)}},
      {"fractional arc clockwise", {11, 56, 28, 0, 3, 0x92, 0}, cc, 3,
       {cc.x + 3 * std::cos(c1), cc.y + 3 * std::sin(c1)}, {cc.x + 3 * std::cos(0.3), cc.y + 3 * std::sin(0.3)}},
      {"fractional arc with a radius over 256, no end offset: two whole octants", {11, 0, 0, 1, 0, 0x02, 0},
       {-256, 0}, 256, {-256, 256}, {-256 + 256 * std::cos(1.2), 256 * std::sin(1.2)}},
      {"bulge half circle counter-clockwise", {12, 4, 0, 127, 0}, {2, 0}, 2, {4, 0}, {2, -2}},
      {"bulge list: half circle clockwise", {13, 0, 4, s8(-127), 0, 0, 0}, {0, 2}, 2, {0, 4}, {-2, 2}},
      {"bulge less than a half circle", {12, 2, 0, 53, 0}, {1, qh}, qr, {2, 0}, {1, qh - qr}},
  };
}

}  // namespace

TEST(ShapeFileRead, HeaderIndexNamesAndFontDescription) {
  // Shape 0 describes the font: its bytes give above, below and a mode, where 2 makes the font
  // vertical. It counts among the three shapes.
  ShapeFile f = parsed({{0, "TESTFONT", {21, 7, 2, 0}}, {65, "A", {0x14, 0}}, {200, "BOX", {0x10, 0x14, 0}}});
  EXPECT_EQ(f.shapes.size(), 3u);
  EXPECT_EQ(f.above, 21);
  EXPECT_EQ(f.below, 7);
  EXPECT_TRUE(f.vertical);
  EXPECT_EQ(f.numberOf("BOX"), 200);
  EXPECT_EQ(f.numberOf("NONE"), -1);
  ASSERT_NE(f.find(65), nullptr);
  // The definition starts after the name's 0 and keeps its own closing 0.
  EXPECT_EQ(f.find(65)->bytes, (std::vector<uint8_t>{0x14, 0}));

  // Without a shape 0 the font values stay at 0 and false.
  ShapeFile plain = parsed({{1, "DOT", {0x10, 0}}});
  EXPECT_EQ(plain.above, 0);
  EXPECT_FALSE(plain.vertical);
}

TEST(ShapeFileRead, RejectsOtherFilesAndCutIndexOrDefinitions) {
  std::vector<uint8_t> good = shapeFileBytes({{1, "ONE", {0x10, 0}}, {2, "TWO", {0x14, 0}}});
  ShapeFile f;
  EXPECT_TRUE(parseShapeFile(good, f));
  // A cut at 10 ends within the signature, 25 just after it and 30 before the index entries.
  // Dropping the last four bytes removes "EOF" and the closing 0 of the second definition.
  for (size_t cut : {size_t{10}, size_t{25}, size_t{30}, good.size() - 4}) {  // the last: into a definition
    std::vector<uint8_t> shorter(good.begin(), good.begin() + static_cast<long>(cut));
    EXPECT_FALSE(parseShapeFile(shorter, f)) << "cut at " << cut;
  }
  std::string other = "AutoCAD-86 unifont 1.0\r\n\x1A";
  std::vector<uint8_t> unifont(other.begin(), other.end());
  unifont.resize(unifont.size() + 8, 0);
  EXPECT_FALSE(parseShapeFile(unifont, f));
  // A definition without its name's terminating 0.
  std::vector<uint8_t> noName = shapeFileBytes({{1, "N", {}}});
  noName[noName.size() - 4] = 'X';  // the name's 0, just before "EOF"
  EXPECT_FALSE(parseShapeFile(noName, f));
}

TEST(ShapeStrokesDraw, VectorsAndTheCodesThatMoveThePen) {
  for (const StrokeCase& c : strokeCases()) {
    // Shape 9 is there for the case that calls it with code 7; the other cases ignore it.
    ShapeFile f = parsed({{1, "S", c.bytes}, {9, "SUB", {0x10, 0}}});
    expectLines(strokeShape(f, 1, c.vertical), c.lines, c.end, c.what);
  }
}

TEST(ShapeStrokesDraw, OctantFractionalAndBulgeArcs) {
  for (const ArcCase& c : arcCases()) {
    ShapeFile f = parsed({{1, "ARC", c.bytes}});
    ShapeStrokes s = strokeShape(f, 1);
    ASSERT_EQ(s.lines.size(), 1u) << c.what;
    const std::vector<Point2>& pts = s.lines[0];
    // Two points would not do: a bare chord has both ends on the circle and would pass the radius
    // check below.
    ASSERT_GE(pts.size(), 3u) << c.what;
    EXPECT_NEAR(pts.front().x, 0, 1e-9) << c.what;
    EXPECT_NEAR(pts.front().y, 0, 1e-9) << c.what;
    for (Point2 p : pts) EXPECT_NEAR(distance(p, c.centre), c.radius, 1e-9) << c.what;
    EXPECT_NEAR(s.end.x, c.end.x, 1e-6) << c.what;
    EXPECT_NEAR(s.end.y, c.end.y, 1e-6) << c.what;
    double nearest = 1e9;
    for (size_t k = 1; k < pts.size(); ++k) {
      // The distance from `through` to the segment k-1..k.
      Point2 a = pts[k - 1], b = pts[k];
      double dx = b.x - a.x, dy = b.y - a.y, l2 = dx * dx + dy * dy;
      // Clamping keeps the nearest point within the segment, and the test on l2 avoids dividing by
      // 0 when two points coincide.
      double t = l2 > 0 ? std::clamp(((c.through.x - a.x) * dx + (c.through.y - a.y) * dy) / l2, 0.0, 1.0) : 0;
      nearest = std::min(nearest, distance(c.through, {a.x + t * dx, a.y + t * dy}));
    }
    // The radius check cannot tell which way round the arc went; this one can. The margin allows
    // for chords cutting inside the circle: one spanning an angle a misses by up to r(1 -
    // cos(a/2)), which stays under 2% up to about 22.9 degrees.
    EXPECT_LT(nearest, 0.02 * c.radius) << c.what;
  }
}

TEST(ShapeStrokesDraw, MalformedDefinitionsStayFinite) {
  const std::vector<uint8_t> cases[] = {
      {7, 1, 0x10, 0},                       // the shape within itself
      {5, 5, 5, 5, 5, 5, 0x10, 6, 6, 6, 6, 6, 6, 6, 0x14, 0},  // stack over- and underflow
      {9, 1, 1, 2},                          // a displacement list cut short
      {11, 1, 2},                            // arguments cut short
      {3, 0, 0x10, 0},                       // division by 0 ignored
      {13, 1, 1},                            // a cut arc list
  };
  for (const std::vector<uint8_t>& bytes : cases) {
    ShapeFile f = parsed({{1, "BAD", bytes}});
    ShapeStrokes s = strokeShape(f, 1);
    size_t points = 0;
    for (const auto& l : s.lines) {
      points += l.size();
      for (Point2 p : l) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
    }
    // Bounds the output as well, since a shape that calls itself could end and still have drawn a
    // huge number of points.
    EXPECT_LT(points, 200000u);
  }
  // The stack keeps four positions: the fifth push is dropped, so the pops
  // return to (4,0), (3,0), (2,0), (1,0) and then leave the pen where it is.
  ShapeFile f = parsed({{1, "S", {0x10, 5, 0x10, 5, 0x10, 5, 0x10, 5, 0x10, 5, 6, 6, 6, 6, 6, 0}}});
  EXPECT_NEAR(strokeShape(f, 1).end.x, 1, 1e-9);
  EXPECT_TRUE(strokeShape(f, 7).lines.empty());  // no such shape
}

// The same definitions drawn by ezdxf's shape-file renderer, an independent
// reading of the codes (tests/picture_shape_check.py).
TEST(ShapeStrokesDraw, AgreeWithIndependentRenderer) {
  // The subshape keeps number 9 because a case refers to it by that number. The others get 10 plus
  // the list's size at that moment, so they start at 11 and never repeat.
  std::vector<FixtureShape> shapes{{9, "SUB", {0x10, 0}}};
  for (const StrokeCase& c : strokeCases())
    if (!c.vertical) shapes.push_back({static_cast<int>(10 + shapes.size()), "S", c.bytes});
  for (const ArcCase& c : arcCases()) shapes.push_back({static_cast<int>(10 + shapes.size()), "A", c.bytes});
  TempDir dir("qorshx");
  ASSERT_FALSE(dir.path().empty());
  const std::string shx = dir.path() + "/fixture.shx", strokes = dir.path() + "/strokes.txt";
  ASSERT_TRUE(writeAll(shx, shapeFileBytes(shapes)));
  ShapeFile f = parsed(shapes);
  {
    // The inner block closes the stream, so the strokes are on disk before the script reads them.
    std::ofstream out(strokes);
    // Seventeen significant digits bring a double back unchanged, so writing it as text adds no
    // difference.
    out.precision(17);
    for (const FixtureShape& s : shapes) {
      for (const std::vector<Point2>& line : strokeShape(f, s.number).lines) {
        // Each line of text is one polyline led by its shape's number; a shape drawn with the pen
        // lifted between gives several lines with the same number.
        out << s.number;
        for (Point2 p : line) out << ' ' << p.x << ' ' << p.y;
        out << '\n';
      }
    }
  }
  ProgramRun run = runCommand("/usr/bin/python3 " QOR_SOURCE_DIR "/tests/picture_shape_check.py '" + shx + "' '" +
                               strokes + "' 2>&1");
  const int status = run.status;
  const std::string& output = run.out;
  // Has to come before the check for 0, or a machine without ezdxf would fail instead of skipping.
  if (status == 3) GTEST_SKIP() << "ezdxf missing: shape strokes not compared";
  EXPECT_EQ(status, 0) << output;
}
