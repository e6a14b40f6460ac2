/*
 * Reads a compiled shape file into a map of definitions and turns a definition into polylines.
 * parseShapeFile checks the container and splits off the names; the commands are interpreted only
 * when strokeShape gives a number to a Pen. The Pen's run loop draws plain vectors itself and
 * passes other codes to special, which re-enters draw for a subshape. Position, scale, pen state
 * and position stack belong to the one Pen, so what a subshape changes stays changed after it
 * returns.
 */
#include "picture/shape_file.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace picture {
namespace {

constexpr uint8_t kHeaderEnd = 0x1A;
constexpr double kOctant = std::numbers::pi / 4;
constexpr int kStackDepth = 4;
constexpr int kSubshapeDepth = 8;
constexpr size_t kCommandBudget = 100000;
constexpr int kStepsPerOctant = 4;

// Reads at and at + 1 unchecked; the caller makes sure that both lie inside b.
uint16_t word(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

// The unit vector of direction d: on the edges of a square, so that the odd
// directions fall half way between the even ones.
Point2 direction(int d) {
  // The entries are not normalised: from (0, 0) at scale 1, 0x22 ends at (2, 2) and 0x21 at (2,
  // 1).
  static const Point2 table[16] = {{1, 0},   {1, 0.5},   {1, 1},   {0.5, 1},  {0, 1},  {-0.5, 1},
                                   {-1, 1},  {-1, 0.5},  {-1, 0},  {-1, -0.5}, {-1, -1}, {-0.5, -1},
                                   {0, -1},  {0.5, -1},  {1, -1},  {1, -0.5}};
  return table[d & 15];
}

double signedByte(uint8_t b) { return static_cast<int8_t>(b); }

// The number of bytes of the command at `at` (its arguments included).
size_t commandLength(const std::vector<uint8_t>& s, size_t at) {
  const uint8_t code = s[at];
  if (code > 14 || code < 3) return 1;
  // Steps by whole entries, so only a zero pair at the start of an entry ends the list. For 9 1 2
  // 0 0 the search stops at index 3 and the length is 5. Without an end pair the length is cut at
  // the end of the definition.
  auto pairsUpToZero = [&](size_t width) {
    size_t i = at + 1;
    while (i + 1 < s.size() && (s[i] != 0 || s[i + 1] != 0)) i += width;
    return std::min(i + 2, s.size()) - at;
  };
  switch (code) {
    case 3: case 4: case 7: return 2;
    case 8: return 3;
    case 9: return pairsUpToZero(2);
    case 10: return 3;
    case 11: return 6;
    case 12: return 4;
    case 13: return pairsUpToZero(3);
    case 14: return 1;
    default: return 1;  // 5, 6
  }
}

class Pen {
 public:
  Pen(const ShapeFile& file, bool vertical) : file_(file), vertical_(vertical) {}

  void draw(int number, int depth) {
    const ShapeFile::Shape* shape = file_.find(number);
    if (!shape || depth > kSubshapeDepth) return;
    run(shape->bytes, depth);
  }
  ShapeStrokes take() {
    flush();
    out_.end = at_;
    return std::move(out_);
  }

 private:
  void run(const std::vector<uint8_t>& s, int depth);
  size_t special(const std::vector<uint8_t>& s, size_t i, int depth);
  // A line gets its start point only with its first drawn move, so pen-up moves leave no points
  // behind.
  void moveTo(Point2 p) {
    if (down_) {
      if (line_.empty()) line_.push_back(at_);
      line_.push_back(p);
    }
    at_ = p;
  }
  void displace(double dx, double dy) { moveTo({at_.x + dx * scale_, at_.y + dy * scale_}); }
  void lift() {
    flush();
    down_ = false;
  }
  void flush() {
    if (line_.size() > 1) out_.lines.push_back(std::move(line_));
    line_.clear();
  }
  // An arc about `centre` from angle a0 through the signed sweep.
  void arc(Point2 centre, double r, double a0, double sweep) {
    // A quarter turn gives 8 segments. The minimum of 1 keeps the division by steps valid for a
    // tiny or zero sweep.
    int steps = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / kOctant * kStepsPerOctant)));
    for (int k = 1; k <= steps; ++k) {
      double t = a0 + sweep * k / steps;
      moveTo({centre.x + r * std::cos(t), centre.y + r * std::sin(t)});
    }
  }
  void octantArc(double r, uint8_t f);
  void fractionalArc(double r, uint8_t f, double startOffset, double endOffset);
  void bulgeArc(double dx, double dy, double bulge);

  const ShapeFile& file_;
  const bool vertical_;
  ShapeStrokes out_;
  std::vector<Point2> line_;
  std::vector<Point2> stack_;
  Point2 at_;
  double scale_ = 1;
  bool down_ = true;
  size_t budget_ = kCommandBudget;
};

// Radius r; f = 0SC with the sign bit.
void Pen::octantArc(double r, uint8_t f) {
  const double sign = (f & 0x80) ? -1 : 1;
  const int s = (f >> 4) & 7, c = f & 7;
  const double radius = r * scale_, a0 = s * kOctant;
  // The current point lies at angle a0, so the centre is one radius back from it. With r 1, f 0x02
  // and scale 1 from (0, 0), the centre is (-1, 0) and the arc ends at (-1, 1).
  Point2 centre{at_.x - radius * std::cos(a0), at_.y - radius * std::sin(a0)};
  arc(centre, radius, a0, sign * (c == 0 ? 8 : c) * kOctant);
}

// As octantArc, the ends moved by offsets in 1/256 of an octant.
void Pen::fractionalArc(double r, uint8_t f, double startOffset, double endOffset) {
  const double sign = (f & 0x80) ? -1 : 1;
  const int s = (f >> 4) & 7, c = f & 7;
  const double radius = r * scale_;
  // With f 0x02 and offsets 0 and 128 the arc runs from 0° to 67.5°: one whole octant and half of
  // the next.
  const double a0 = s * kOctant + sign * startOffset * kOctant / 256;
  const int octants = c == 0 ? 8 : c;
  // An end offset of 0 ends the arc on the far boundary of its last octant.
  const double a1 = endOffset == 0 ? (s + sign * octants) * kOctant
                                   : (s + sign * (octants - 1)) * kOctant + sign * endOffset * kOctant / 256;
  double sweep = a1 - a0;
  // Inside a single octant the end can fall before the start: f 0x01 with offsets 128 and 64 gives
  // -11.25°, which becomes 348.75°.
  if (sign * sweep <= 0) sweep += sign * 2 * std::numbers::pi;
  Point2 centre{at_.x - radius * std::cos(a0), at_.y - radius * std::sin(a0)};
  arc(centre, radius, a0, sweep);
}

void Pen::bulgeArc(double dx, double dy, double bulge) {
  dx *= scale_, dy *= scale_;
  const double chord = std::hypot(dx, dy);
  // The formulas below would divide by zero here. The offsets are already scaled, so this calls
  // moveTo; displace would scale them again.
  if (bulge == 0 || chord == 0) {
    moveTo({at_.x + dx, at_.y + dy});
    return;
  }
  const double theta = 4 * std::atan(bulge);  // the signed sweep
  // r keeps the sign of the bulge, and through h that sign decides on which side of the chord the
  // centre lies. For a scaled (2, 0) with bulge 1, theta is pi, r is 1 and h is about 0, so the
  // centre is the chord's midpoint.
  const double r = chord / (2 * std::sin(theta / 2));
  const Point2 mid{at_.x + dx / 2, at_.y + dy / 2};
  const double h = r * std::cos(theta / 2);
  const Point2 centre{mid.x - dy / chord * h, mid.y + dx / chord * h};
  // Has to be worked out before arc runs, because arc moves at_.
  const Point2 target{at_.x + dx, at_.y + dy};
  arc(centre, std::fabs(r), std::atan2(at_.y - centre.y, at_.x - centre.x), theta);
  at_ = target;  // exactly, whatever the rounding of the last step
  if (down_ && !line_.empty()) line_.back() = target;
}

void Pen::run(const std::vector<uint8_t>& s, int depth) {
  for (size_t i = 0; i < s.size() && budget_ > 0; --budget_) {
    const uint8_t b = s[i];
    if (b == 0) return;
    // 0x34 has length 3 and direction 4, a displacement of (0, 3) before scaling.
    if (b >> 4) {
      Point2 d = direction(b & 15);
      displace(d.x * (b >> 4), d.y * (b >> 4));
      ++i;
      continue;
    }
    if (b == 14) {  // the next command only for vertical text
      ++i;
      // Skips the arguments along with the code; otherwise they would be run as commands.
      if (!vertical_ && i < s.size()) i += commandLength(s, i);
      continue;
    }
    i = special(s, i, depth);
  }
}

// Runs the code at s[i]; returns the index of the next command.
size_t Pen::special(const std::vector<uint8_t>& s, size_t i, int depth) {
  const size_t length = commandLength(s, i);
  // A command cut short ends this shape. The lists need a length of 3 because length - 2 is
  // unsigned and would wrap for a bare code.
  if (i + length > s.size() || ((s[i] == 9 || s[i] == 13) && length < 3)) return s.size();
  auto arg = [&](size_t k) { return s[i + k]; };
  switch (s[i]) {
    case 1: down_ = true; break;
    case 2: lift(); break;
    case 3: if (arg(1)) scale_ /= arg(1); break;
    case 4: scale_ *= arg(1); break;
    // A push onto a full stack is ignored, as is a pop from an empty one.
    case 5: if (stack_.size() < kStackDepth) stack_.push_back(at_); break;
    case 6:
      if (!stack_.empty()) {
        // Ends the line before the jump, so that no stroke joins the old position to the restored
        // one. Pen state and scale are not restored.
        flush();
        at_ = stack_.back();
        stack_.pop_back();
      }
      break;
    case 7: draw(arg(1), depth + 1); break;
    case 8: displace(signedByte(arg(1)), signedByte(arg(2))); break;
    case 9:
      for (size_t k = 1; k < length - 2; k += 2) displace(signedByte(arg(k)), signedByte(arg(k + 1)));
      break;
    case 10: octantArc(arg(1), arg(2)); break;
    case 11: fractionalArc(arg(3) * 256.0 + arg(4), arg(5), arg(1), arg(2)); break;
    case 12: bulgeArc(signedByte(arg(1)), signedByte(arg(2)), signedByte(arg(3)) / 127); break;
    case 13:
      for (size_t k = 1; k < length - 2; k += 3)
        bulgeArc(signedByte(arg(k)), signedByte(arg(k + 1)), signedByte(arg(k + 2)) / 127);
      break;
    default: break;
  }
  return i + length;
}

}  // namespace

int ShapeFile::numberOf(const std::string& name) const {
  // The map runs in rising number order, so a name used twice gives the lowest number.
  for (const auto& [number, shape] : shapes)
    if (shape.name == name) return number;
  return -1;
}

bool parseShapeFile(std::span<const uint8_t> bytes, ShapeFile& out) {
  // Stops before the last version digit, so that both 1.0 and 1.1 match.
  static constexpr std::string_view kMagic = "AutoCAD-86 shapes 1.";
  if (bytes.size() < kMagic.size() ||
      !std::equal(kMagic.begin(), kMagic.end(), bytes.begin(), [](char a, uint8_t b) { return a == b; }))
    return false;
  auto end = std::find(bytes.begin(), bytes.end(), kHeaderEnd);
  // Without an end byte, at becomes size + 1 and the next check fails.
  size_t at = static_cast<size_t>(end - bytes.begin()) + 1;
  if (at + 6 > bytes.size()) return false;
  const size_t count = word(bytes, at + 4);
  at += 6;
  if (at + 4 * count > bytes.size()) return false;
  size_t body = at + 4 * count;
  // Failures before this point leave out untouched; later ones leave the shapes read so far in it.
  out = ShapeFile{};
  for (size_t k = 0; k < count; ++k, at += 4) {
    const int number = word(bytes, at);
    const size_t length = word(bytes, at + 2);
    if (body + length > bytes.size()) return false;
    std::span<const uint8_t> def = bytes.subspan(body, length);
    body += length;
    auto nul = std::find(def.begin(), def.end(), 0);
    // A definition of length 0 fails here as well.
    if (nul == def.end()) return false;
    ShapeFile::Shape shape;
    shape.name.assign(def.begin(), nul);
    shape.bytes.assign(nul + 1, def.end());
    if (number == 0 && shape.bytes.size() >= 3) {
      out.above = shape.bytes[0];
      out.below = shape.bytes[1];
      out.vertical = shape.bytes[2] == 2;
    }
    // When a number occurs twice, the later definition replaces the earlier one.
    out.shapes[number] = std::move(shape);
  }
  return true;
}

ShapeStrokes strokeShape(const ShapeFile& file, int number, bool vertical) {
  Pen pen(file, vertical);
  // Shape 0 holds a font's measures, which would otherwise be run as commands.
  if (number != 0) pen.draw(number, 0);
  return pen.take();
}

}  // namespace picture
