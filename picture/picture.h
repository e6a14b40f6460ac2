// A drawing's picture: what its model space shows, flattened onto the world
// XY plane as lines, filled areas, elliptic arcs, dots and texts, each with
// its colour. Built from the same entity lists the DXF writer writes (a
// DrawingSource) and the layer table of the kit tables; written out as SVG.
#pragma once
#include "base/status.h"
#include <cstdint>
#include <string>
#include <vector>

#include "picture/geometry.h"

class DrawingSource;

namespace picture {

struct Point2 {
  double x = 0, y = 0;
};

// A linetype's pattern in world units: dashes (> 0), gaps (< 0) and dots
// (0); empty for a continuous line.
using DashPattern = std::vector<double>;

// A line strip, or a closed filled area.
struct Strip {
  std::vector<Point2> points;
  uint32_t colour = 0;
  bool closed = false;
  bool filled = false;
  DashPattern dashes;
};

// centre + u·cos t + v·sin t for t from start to end (end > start; a full
// ellipse when end - start reaches 2π).
struct EllipseArc {
  Point2 centre, u, v;
  double start = 0, end = 0;
  uint32_t colour = 0;
  DashPattern dashes;
};

// A line of text: the map from text space (x along the baseline, y up, one
// unit = the text height) to the world, how the text stands at its anchor,
// and, for texts fitted between two points, the length it must fill.
struct TextLine {
  Point2 origin, xAxis, yAxis;
  std::string utf8;
  int horizontal = 0;  // 0 left, 1 centre, 2 right
  int vertical = 0;    // 0 baseline, 1 bottom, 2 middle, 3 top
  double fitLength = 0;  // in text-space units; 0: natural length
  uint32_t colour = 0;
};

// A point, and the marker it is shown with.
struct Dot {
  Point2 at;
  uint32_t colour = 0;
  // The marker: its low bits 0 a dot, 1 nothing, 2 a plus, 3 a cross, 4 a
  // tick upwards from the point; +32 a circle around it, +64 a square.
  int mode = 0;
  // The marker's size: world units when > 0; when <= 0, -size is a
  // fraction of the height of the view the picture is shown in.
  double size = 0;
  double angle = 0;  // the marker's X axis in the world, radians
};

struct Picture {
  std::vector<Strip> strips;
  std::vector<EllipseArc> arcs;
  std::vector<TextLine> texts;
  std::vector<Dot> dots;
  // Reading stopped early: what was read is drawn, with a note.
  bool damaged = false;
  // What stopped the reading when it would have ended the run, had the
  // drawing been read for anything but its picture: printed by the driver,
  // which goes on (the picture is marked damaged).
  Status readFailure;
  // The picture reached its size limit (runaway nesting or arrays).
  bool truncated = false;
  // Model space holds nothing to draw: the picture shows paper space.
  bool paperSpace = false;

  bool empty() const { return strips.empty() && arcs.empty() && texts.empty() && dots.empty(); }
  size_t size() const { return strips.size() + arcs.size() + texts.size() + dots.size(); }
};

// Limits that keep a hostile drawing's picture finite (beyond them the
// picture is marked truncated).
struct PictureLimits {
  int nesting = 24;              // INSERT within INSERT
  size_t primitives = 2000000;   // elements of the picture
  size_t work = 20000000;        // entities visited, each block copy's counted
};

// The picture of the drawing the source hands out: first every block
// definition, then the drawing's own model-space entities (its paper-space
// ones when model space has nothing to draw; VIEWPORTs are not drawn). Layers come from
// the kit tables. A source that fails part way leaves a damaged picture of what
// it did hand out (a read that ends the run is caught here: the picture is
// marked damaged and drawing goes on with the next block). Shape files are
// looked for in `drawingFolder` (the drawing's folder with its trailing
// separator; "" for none) and the current directory: SHAPEs without one
// are drawn as a cross the shape's size.
void drawPicture(DrawingSource& source, Picture& picture, const PictureLimits& limits = {},
                 const std::string& drawingFolder = {});

// The world rectangle the picture covers (texts by an estimate of their
// extent); false for an empty picture.
struct Extents {
  double minX = 0, minY = 0, maxX = 0, maxY = 0;
};
bool pictureExtents(const Picture& picture, Extents& out);

// The picture as one SVG document, fitted to `longestSide` pixels along its
// longer side, on a light background. An empty picture gives a placeholder
// saying so (and `note`, when given, says why).
std::string pictureSvg(const Picture& picture, int longestSide = 800, const std::string& note = {});

}  // namespace picture
