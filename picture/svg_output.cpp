// A picture as SVG. Coordinates are pixels of the fitted view (y down), one
// decimal; elements of one colour share one path. The <svg> element names
// the world rectangle it shows in data-view="minX minY maxX maxY".
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <utility>
#include <vector>

#include "picture/picture.h"
#include "picture/picture_text.h"

namespace picture {
namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;
// Text space of a line of text, in units of its height: an average character
// advance, and the font size whose capitals are one unit high.
constexpr double kCharAdvance = 0.85;
constexpr double kFontSize = 1.37;

// The box starts inside out, so the first finite point sets both ends of each axis, and any()
// stays false until one arrives. Points with an infinite or NaN coordinate are dropped, as one of
// them would spoil the scale of the whole view.
struct Grow {
  Extents e{1e300, 1e300, -1e300, -1e300};
  void add(double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    e.minX = std::min(e.minX, x), e.maxX = std::max(e.maxX, x);
    e.minY = std::min(e.minY, y), e.maxY = std::max(e.maxY, y);
  }
  void add(Point2 p) { add(p.x, p.y); }
  bool any() const { return e.minX <= e.maxX; }
};

Point2 onArc(const EllipseArc& a, double t) {
  return {a.centre.x + a.u.x * std::cos(t) + a.v.x * std::sin(t),
          a.centre.y + a.u.y * std::cos(t) + a.v.y * std::sin(t)};
}

// The tolerance lets a sweep that rounding left just short of a turn count as closed.
bool fullTurn(const EllipseArc& a) { return a.end - a.start >= kTwoPi - 1e-9; }

// The corners of a text's estimated box in text space.
void textBox(const TextLine& t, double box[4]) {
  // A fit length above 0 replaces the estimate; otherwise a text of 4 width units is taken as 4 *
  // 0.85 = 3.4 long. Right-aligned (2), it then runs from -3.4 to 0.
  double len = t.fitLength > 0 ? t.fitLength : kCharAdvance * static_cast<double>(textWidthUnits(t.utf8));
  double x0 = t.horizontal == 1 ? -len / 2 : t.horizontal == 2 ? -len : 0;
  // The box is 1.25 high in each case, and the alignment only shifts it: 0 gives -0.25 to 1, which
  // leaves a quarter below the baseline, while 3 gives -1 to 0.25.
  double y0 = t.vertical == 1 ? 0 : t.vertical == 2 ? -0.5 : t.vertical == 3 ? -1 : -0.25;
  box[0] = x0, box[1] = y0, box[2] = x0 + len, box[3] = y0 + 1.25;
}

Point2 textPoint(const TextLine& t, double x, double y) {
  return {t.origin.x + t.xAxis.x * x + t.yAxis.x * y, t.origin.y + t.xAxis.y * x + t.yAxis.y * y};
}

// World to view pixels.
struct View {
  // The view's origin is the top left corner, so y is measured down from maxY: with maxY 100 and
  // scale 2, world y 90 becomes pixel 20.
  double minX = 0, maxY = 0, scale = 1;
  int width = 1, height = 1;
  double x(double wx) const { return (wx - minX) * scale; }
  double y(double wy) const { return (maxY - wy) * scale; }
};

void number(std::string& out, double v) {
  char buf[32];
  if (!std::isfinite(v)) v = 0;
  // Rounding to whole tenths first keeps the output short: 12.04 prints as "12". The sign is
  // written separately because -0.5 is -5 tenths, and -5 / 10 is 0, which would lose it.
  long tenths = std::lround(v * 10);
  if (tenths % 10 == 0) std::snprintf(buf, sizeof buf, "%ld", tenths / 10);
  else std::snprintf(buf, sizeof buf, "%s%ld.%ld", tenths < 0 ? "-" : "", std::labs(tenths) / 10, std::labs(tenths) % 10);
  out += buf;
}

void pair(std::string& out, const View& v, Point2 p) {
  number(out, v.x(p.x));
  out += ' ';
  number(out, v.y(p.y));
}

std::string hex(uint32_t c) {
  char buf[8];
  // The mask limits the value to six digits, so '#', the digits and the closing zero exactly fill
  // the eight bytes.
  std::snprintf(buf, sizeof buf, "#%06x", c & 0xFFFFFF);
  return buf;
}

void stripPath(std::string& d, const View& v, const Strip& s) {
  // A strip must hold at least one point, as the first is read at once. A single point becomes a
  // zero-length "h0" segment, which the round line caps of the enclosing group make visible as a
  // dot.
  d += 'M';
  pair(d, v, s.points[0]);
  if (s.points.size() == 1) d += "h0";
  for (size_t i = 1; i < s.points.size(); ++i) {
    d += i == 1 ? 'L' : ' ';
    pair(d, v, s.points[i]);
  }
  if (s.closed) d += 'Z';
}

// An elliptic arc: SVG's arc command where the ellipse is round enough,
// else as a line strip.
void arcPath(std::string& d, const View& v, const EllipseArc& a) {
  Point2 u{a.u.x * v.scale, -a.u.y * v.scale}, w{a.v.x * v.scale, -a.v.y * v.scale};
  // The two axes need not be perpendicular, so the true radii are worked out here. p, q and r form
  // the symmetric matrix whose eigenvalues are the squared radii. For u = (3, 0) and w = (0, -2),
  // p is 9, r is 4 and q is 0, so mean 6.5 and spread 2.5 give rx 3 and ry 2. The max keeps a
  // rounding error from putting a negative number under the root.
  double p = u.x * u.x + w.x * w.x, q = u.x * u.y + w.x * w.y, r = u.y * u.y + w.y * w.y;
  double mean = (p + r) / 2, spread = std::sqrt((p - r) * (p - r) / 4 + q * q);
  double rx = std::sqrt(mean + spread), ry = std::sqrt(std::max(0.0, mean - spread));
  if (rx < 0.05) {
    d += 'M';
    pair(d, v, a.centre);
    d += "h0";
    return;
  }
  // A nearly flat ellipse would have its small radius printed as 0 or close to it, and SVG draws
  // an arc of radius 0 as a straight line to its end point. Following 33 points on the curve keeps
  // the parts that reach beyond that line.
  if (ry < rx * 0.01) {
    Strip s;
    int steps = 32;
    for (int i = 0; i <= steps; ++i) s.points.push_back(onArc(a, a.start + (a.end - a.start) * i / steps));
    stripPath(d, v, s);
    return;
  }
  double rotation = 0.5 * std::atan2(2 * q, p - r) * 180 / std::numbers::pi;
  // The axes are already in pixels with y down, where a positive cross product means clockwise on
  // screen, SVG's sweep 1. In the example above it is 3 * -2 = -6, so the arc runs
  // counter-clockwise.
  int sweep = (u.x * w.y - u.y * w.x) > 0 ? 1 : 0;
  auto piece = [&](double t0, double t1) {
    d += 'A';
    number(d, rx);
    d += ' ';
    number(d, ry);
    d += ' ';
    number(d, rotation);
    d += (t1 - t0) > std::numbers::pi ? " 1 " : " 0 ";
    d += sweep ? "1 " : "0 ";
    pair(d, v, onArc(a, t1));
  };
  d += 'M';
  pair(d, v, onArc(a, a.start));
  // SVG draws nothing for an arc that ends where it starts, so a whole turn is split into two
  // halves.
  if (fullTurn(a)) {
    piece(a.start, a.start + std::numbers::pi);
    piece(a.start + std::numbers::pi, a.start + kTwoPi);
  } else {
    piece(a.start, a.end);
  }
}

void matrixValue(std::string& out, double value) {
  char buf[32];
  // Four significant digits instead of one decimal: a matrix factor of 0.012 would otherwise be
  // rounded to 0 and the text would vanish.
  std::snprintf(buf, sizeof buf, "%.4g", std::isfinite(value) ? value : 0.0);
  out += buf;
}

void textElement(std::string& out, const View& v, const TextLine& t) {
  // SVG text has y down in its own space as well as in the view. Hence b and c, which mix the two
  // axes, change sign, while a and d keep theirs.
  double a = t.xAxis.x * v.scale, b = -t.xAxis.y * v.scale;
  double c = -t.yAxis.x * v.scale, d = t.yAxis.y * v.scale;
  if (std::hypot(c, d) < 0.25 || t.utf8.empty()) return;  // below a quarter pixel high
  out += "<text transform=\"matrix(";
  for (double m : {a, b, c, d}) {
    matrixValue(out, m);
    out += ' ';
  }
  pair(out, v, t.origin);
  out += ")\"";
  if (t.horizontal == 1) out += " text-anchor=\"middle\"";
  if (t.horizontal == 2) out += " text-anchor=\"end\"";
  // Here y counts downwards, against the text's up axis. Capitals are one unit high, so 0.5
  // centres them on the origin, and 1 puts their tops on it.
  if (t.vertical == 1) out += " y=\"-0.25\"";
  if (t.vertical == 2) out += " y=\"0.5\"";
  if (t.vertical == 3) out += " y=\"1\"";
  if (t.fitLength > 0) {
    out += " textLength=\"";
    matrixValue(out, t.fitLength);
    out += "\" lengthAdjust=\"spacingAndGlyphs\"";
  }
  out += " fill=\"" + hex(t.colour) + "\">";
  out += xmlEscaped(t.utf8);
  out += "</text>\n";
}

// A linetype pattern as an SVG dash array in view pixels (dashes and gaps
// alternating, dots as very short dashes); empty for a solid line, and for
// a pattern too fine to show.
std::string dashArray(const DashPattern& pattern, double scale) {
  std::vector<double> runs;  // alternately dash, gap, starting with a dash
  double total = 0;
  for (double d : pattern) {
    if (!std::isfinite(d)) return {};
    const bool gap = d < 0;
    // A dot (0) gets a length of 0.01 so that it still counts as a dash. At scale 10 the pattern
    // 0.5, -0.25, 0, -0.25 becomes "5.00 2.50 0.01 2.50".
    const double length = gap ? -d * scale : std::max(d * scale, 0.01);
    total += length;
    // A dash array starts with a dash, so a leading gap needs a tiny one before it.
    if (runs.empty() && gap) runs.push_back(0.01);
    // An even count means that the last run is a gap. A run of the same kind as the last one is
    // added to it, which keeps dashes and gaps strictly alternating.
    if (!runs.empty() && (runs.size() % 2 == 0) == gap) runs.back() += length;
    else runs.push_back(length);
  }
  // A repeat shorter than 3 pixels is drawn solid.
  if (runs.size() < 2 || total < 3) return {};
  // SVG repeats an odd list to make it even, which would swap dashes and gaps on every second
  // pass. A tiny closing gap prevents this: 4, 2, 4 becomes 4, 2, 4, 0.01.
  if (runs.size() % 2) runs.push_back(0.01);
  std::string out;
  for (double r : runs) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%.2f", out.empty() ? "" : " ", r);
    out += buf;
  }
  return out;
}

// The marker around a point (all but the dot) for a marker size `size` in
// the world: the circle and the square are `size` across, the plus and the
// cross reach `size` from the point along and across the axes, the tick
// half of it upwards.
void markerPath(std::string& out, const View& v, const Dot& d, double size) {
  const double h = size / 2, c = std::cos(d.angle), s = std::sin(d.angle);
  // Offsets are turned by the marker's angle before they are added to its point, so the figures
  // below can be written unrotated.
  auto at = [&](double x, double y) { return Point2{d.at.x + x * c - y * s, d.at.y + x * s + y * c}; };
  auto segment = [&](Point2 a, Point2 b) {
    Strip line;
    line.points = {a, b};
    stripPath(out, v, line);
  };
  // The low three bits pick one figure, and 32 and 64 add a circle and a square independently.
  // Mode 34 is thus a plus with a circle: at size 10 the arms reach 10 from the point and the
  // circle's radius is 5.
  switch (d.mode & 7) {
    case 2: segment(at(-size, 0), at(size, 0)), segment(at(0, -size), at(0, size)); break;
    case 3: segment(at(-size, -size), at(size, size)), segment(at(-size, size), at(size, -size)); break;
    case 4: segment(at(0, 0), at(0, h)); break;
    default: break;
  }
  if (d.mode & 32) {
    EllipseArc circle;
    circle.centre = d.at;
    circle.u = {h * c, h * s};
    circle.v = {-h * s, h * c};
    circle.end = kTwoPi;
    arcPath(out, v, circle);
  }
  if (d.mode & 64) {
    Strip square;
    square.points = {at(-h, -h), at(h, -h), at(h, h), at(-h, h)};
    square.closed = true;
    stripPath(out, v, square);
  }
}

std::string placeholder(int longestSide, const std::string& text) {
  int w = longestSide, h = longestSide * 3 / 4;
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\">\n"
                "<rect width=\"100%%\" height=\"100%%\" fill=\"#f4f4f0\" stroke=\"#999\"/>\n"
                "<text x=\"50%%\" y=\"50%%\" text-anchor=\"middle\" font-family=\"sans-serif\" "
                "font-size=\"%d\" fill=\"#666\">",
                w, h, w, h, std::max(10, longestSide / 20));
  // The text is appended after formatting, so its length is not bound by the buffer.
  return buf + xmlEscaped(text) + "</text>\n</svg>\n";
}

}  // namespace

bool pictureExtents(const Picture& picture, Extents& out) {
  Grow g;
  for (const Strip& s : picture.strips)
    for (Point2 p : s.points) g.add(p);
  for (const EllipseArc& a : picture.arcs) {
    if (fullTurn(a)) {
      // The largest value of u.x * cos t + v.x * sin t is hypot(u.x, v.x), so the box of a whole
      // ellipse is exact at any tilt: 3 and 4 give a half width of 5.
      double hx = std::hypot(a.u.x, a.v.x), hy = std::hypot(a.u.y, a.v.y);
      g.add(a.centre.x - hx, a.centre.y - hy);
      g.add(a.centre.x + hx, a.centre.y + hy);
      continue;
    }
    for (int i = 0; i <= 32; ++i) g.add(onArc(a, a.start + (a.end - a.start) * i / 32));
  }
  for (const Dot& d : picture.dots) {
    // A marker of a size of its own counts whole; one sized by the view
    // only by its point.
    double r = d.size > 0 && (d.mode & ~7 || (d.mode & 7) > 1) ? d.size * std::numbers::sqrt2 : 0;
    // A cross reaches size * sqrt(2) from its point, 14.1 for size 10, and no other figure reaches
    // further, so this radius holds at any angle. With r at 0 both calls add the point itself.
    g.add(d.at.x - r, d.at.y - r);
    g.add(d.at.x + r, d.at.y + r);
  }
  for (const TextLine& t : picture.texts) {
    double box[4];
    textBox(t, box);
    // Bit 0 of i picks the left or right side, bit 1 the bottom or top. All four corners are
    // needed because the text may be rotated.
    for (int i = 0; i < 4; ++i) g.add(textPoint(t, box[(i & 1) ? 2 : 0], box[(i & 2) ? 3 : 1]));
  }
  if (!g.any()) return false;
  out = g.e;
  return true;
}

std::string pictureSvg(const Picture& picture, int longestSide, const std::string& note) {
  Extents e;
  std::string notice = note;
  // Only one notice is shown: the caller's note wins over damage, and damage over truncation.
  if (notice.empty() && picture.damaged) notice = "reading stopped: what was read is shown";
  if (notice.empty() && picture.truncated) notice = "too much to draw: part of the drawing is shown";
  if (!pictureExtents(picture, e)) return placeholder(longestSide, notice.empty() ? "empty drawing" : notice);

  double w = e.maxX - e.minX, h = e.maxY - e.minY;
  double pad = std::max(w, h) * 0.03;
  // A single point has no size, which would make the scale infinite. The substitute margin is at
  // least 1 and grows with the coordinate, 5000 at x = 5e9.
  if (!(pad > 0)) pad = std::max(1.0, std::fabs(e.minX) * 1e-6);
  e.minX -= pad, e.maxX += pad, e.minY -= pad, e.maxY += pad;
  w = e.maxX - e.minX, h = e.maxY - e.minY;
  View v;
  v.minX = e.minX;
  v.maxY = e.maxY;
  // The longer padded side fills longestSide. A world of 100 by 50 gets a margin of 3 and becomes
  // 106 by 56; for 530 pixels the scale is 5 and the image 530 by 280.
  v.scale = longestSide / std::max(w, h);
  v.width = std::max(1, static_cast<int>(std::lround(w * v.scale)));
  v.height = std::max(1, static_cast<int>(std::lround(h * v.scale)));

  std::string out;
  out.reserve(64 * picture.size() + 512);
  char head[512];
  // Seventeen significant digits are enough to read the exact doubles back from data-view.
  std::snprintf(head, sizeof head,
                "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" "
                "data-view=\"%.17g %.17g %.17g %.17g\"%s>\n<rect width=\"100%%\" height=\"100%%\" fill=\"#fff\"/>\n",
                v.width, v.height, v.width, v.height, e.minX, e.minY, e.maxX, e.maxY,
                picture.paperSpace ? " data-space=\"paper\"" : "");
  out += head;

  // Lines and arcs, one path per colour; then the filled areas; then dots.
  std::map<uint32_t, std::string> areas, dots;
  // The maps are walked in key order, so within a group paths are painted by colour value and not
  // in the picture's order.
  std::map<std::pair<uint32_t, std::string>, std::string> lines;  // by colour and dash array
  for (const Strip& s : picture.strips) {
    if (s.filled) stripPath(areas[s.colour], v, s);
    else stripPath(lines[{s.colour, dashArray(s.dashes, v.scale)}], v, s);
  }
  for (const EllipseArc& a : picture.arcs) arcPath(lines[{a.colour, dashArray(a.dashes, v.scale)}], v, a);
  const double viewHeight = v.height / v.scale;
  for (const Dot& d : picture.dots) {
    if ((d.mode & 7) == 0) {
      std::string& p = dots[d.colour];
      p += 'M';
      pair(p, v, d.at);
      p += "h0";
    }
    // A negative size is a fraction of the view's height: -0.05 in a view 200 units high gives a
    // marker size of 10.
    markerPath(lines[{d.colour, std::string()}], v, d, d.size > 0 ? d.size : -d.size * viewHeight);
  }
  // Lines and dots inherit "no fill" from the group, while areas set their own. The round caps are
  // what makes the zero-length "h0" segments show.
  out += "<g fill=\"none\" stroke-linecap=\"round\" stroke-linejoin=\"round\">\n";
  for (auto& [colour, d] : areas) out += "<path fill=\"" + hex(colour) + "\" stroke=\"" + hex(colour) + "\" d=\"" + d + "\"/>\n";
  for (auto& [key, d] : lines) {
    out += "<path stroke=\"" + hex(key.first) + "\"";
    if (!key.second.empty()) out += " stroke-dasharray=\"" + key.second + "\"";
    out += " vector-effect=\"non-scaling-stroke\" d=\"" + d + "\"/>\n";
  }
  for (auto& [colour, d] : dots) out += "<path stroke=\"" + hex(colour) + "\" stroke-width=\"3\" vector-effect=\"non-scaling-stroke\" d=\"" + d + "\"/>\n";
  out += "</g>\n";
  if (!picture.texts.empty()) {
    out += "<g font-family=\"DejaVu Sans,Arial,sans-serif\" font-size=\"";
    matrixValue(out, kFontSize);
    out += "\">\n";
    for (const TextLine& t : picture.texts) textElement(out, v, t);
    out += "</g>\n";
  }
  if (!notice.empty()) {
    out += "<text x=\"4\" y=\"" + std::to_string(std::max(12, v.height - 4)) +
           "\" font-family=\"sans-serif\" font-size=\"12\" fill=\"#b00000\">" + xmlEscaped(notice) + "</text>\n";
  }
  out += "</svg>\n";
  return out;
}

}  // namespace picture
