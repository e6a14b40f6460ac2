// The entity walk of a picture: blocks are kept by name, then the drawing's
// entities are drawn, INSERTs and DIMENSIONs through their blocks.
#include <cctype>
#include <cmath>
#include <map>
#include <numbers>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "access/drawing_tables.h"
#include "base/item.h"
#include "access/sysvar_table.h"
#include "dwgkit/kit.h"
#include "output/dwg_writer.h"
#include "picture/aci_palette.h"
#include "picture/picture.h"
#include "picture/picture_text.h"
#include "picture/shape_fonts.h"
#include "platform/fatal.h"

namespace picture {
namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

// The items of one entity list, by group code.
struct Fields {
  const Item* head;
  const Item* find(int code) const {
    for (const Item* it = head; it; it = it->next)
      if (it->code == code) return it;
    return nullptr;
  }
  double real(int code, double fallback = 0) const {
    const Item* it = find(code);
    return it ? it->value.real : fallback;
  }
  int i16(int code, int fallback = 0) const {
    const Item* it = find(code);
    return it ? it->value.i16 : fallback;
  }
  Vec3 point(int code) const {
    const Item* it = find(code);
    return it ? Vec3{it->value.point[0], it->value.point[1], it->value.point[2]} : Vec3{};
  }
  bool has(int code) const { return find(code) != nullptr; }
  std::string text(int code) const {
    const Item* it = find(code);
    return it ? it->text : std::string();
  }
  std::string type() const { return head && head->code == 0 ? head->text : std::string(); }
};

struct Layer {
  int colour = 7;
  std::string linetype;
  bool shown = true;    // neither off nor frozen
  bool frozen = false;  // frozen: not even a block inserted on it shows
};

// What an INSERT hands down to the entities of its block.
struct Context {
  Affine map;             // block (or object) space to world
  int byBlockColour = 7;  // the colour a BYBLOCK entity takes
  std::string byBlockLinetype;
  double patternScale = 1;  // linetype patterns: LTSCALE times the inserts' scales
  std::string layer;      // the layer an entity on layer "0" takes ("" at the top)
  int depth = 0;
};

using EntityRun = std::vector<ItemList>;

class Builder {
 public:
  Builder(Picture& picture, const PictureLimits& limits, const std::string& drawingFolder)
      : out_(picture), limits_(limits), fonts_(drawingFolder) {
    loadLayers();
    Item v;
    if (getVar("LTSCALE", &v) == resNormal && v.code == ctReal && std::isfinite(v.value.real) && v.value.real > 0)
      ltscale_ = v.value.real;
    if (getVar("PDMODE", &v) == resNormal && (v.code == ctFlag || v.code == ctShort)) pdmode_ = v.value.i16;
    if (getVar("PDSIZE", &v) == resNormal && v.code == ctReal && std::isfinite(v.value.real)) pdsize_ = v.value.real;
  }
  // The context of the space being drawn.
  Context top() const {
    Context c;
    c.patternScale = ltscale_;
    return c;
  }

  void addBlock(const std::string& name, EntityRun run) { blocks_[name] = std::move(run); }
  // Draws paper space instead of model space.
  void choosePaperSpace() { paperSpace_ = true; }
  // The entity section held entities of the space not drawn.
  bool sawOtherSpace() const { return sawOtherSpace_; }
  void drawRun(const EntityRun& run, const Context& ctx);

 private:
  void loadLayers();
  bool full() {
    if (out_.size() < limits_.primitives && work_ < limits_.work) return false;
    out_.truncated = true;
    return true;
  }
  // The layer an entity of `ctx` stands on, and whether it shows.
  std::string layerOf(const Fields& f, const Context& ctx) const {
    std::string name = f.text(8);
    if ((name == "0" || name.empty()) && !ctx.layer.empty()) return ctx.layer;
    return name;
  }
  const Layer& layer(const std::string& name) const {
    auto it = layers_.find(name);
    static const Layer unknown;
    return it == layers_.end() ? unknown : it->second;
  }
  int colourNumber(const Fields& f, const Context& ctx) const {
    int c = f.i16(62, 256);
    if (c == 256) return layer(layerOf(f, ctx)).colour;
    if (c == 0) return ctx.byBlockColour;
    return c < 0 ? -c : c;
  }
  uint32_t colour(const Fields& f, const Context& ctx) const { return aciColour(colourNumber(f, ctx)); }
  std::string linetypeName(const Fields& f, const Context& ctx) const {
    std::string name = f.text(6);
    if (name.empty() || name == "BYLAYER") return layer(layerOf(f, ctx)).linetype;
    if (name == "BYBLOCK") return ctx.byBlockLinetype;
    return name;
  }
  // The entity's linetype pattern, scaled to the world.
  DashPattern dashes(const Fields& f, const Context& ctx) const {
    auto it = linetypes_.find(linetypeName(f, ctx));
    if (it == linetypes_.end()) return {};
    DashPattern d = it->second;
    for (double& v : d) v *= ctx.patternScale;
    return d;
  }

  size_t drawEntity(const EntityRun& run, size_t at, const Context& ctx);
  size_t drawPolyline(const EntityRun& run, size_t at, const Context& ctx);
  void drawInsert(const Fields& f, const Context& ctx);
  void drawBlock(const std::string& name, const Affine& map, const Fields& f, const Context& ctx);

  void strip(std::vector<Vec3> pts, const Affine& map, uint32_t c, bool closed, bool filled,
             const std::vector<size_t>* corners = nullptr);
  void arc(Vec3 centre, double radius, double a0, double a1, const Affine& map, uint32_t c);
  void dot(Vec3 p, const Affine& map, uint32_t c, double angle);
  void flatLine(Point2 a, Point2 b, uint32_t c);
  bool lifted() const { return lift_.x != 0 || lift_.y != 0; }
  void setLift(const Fields& f, const Affine& ocs);
  bool findShape(const std::string& name, const ShapeFile*& file, int& number);
  void shape(const Fields& f, const Affine& ocs, uint32_t c);
  void liftedArc(const EllipseArc& e);
  // The strokes of a shape, worked out once per picture; their points count
  // as work, so that a shape file's runaway definition stays bounded.
  const ShapeStrokes& strokes(const ShapeFile& file, int number) {
    auto [it, added] = strokes_.try_emplace({&file, number});
    if (added) it->second = strokeShape(file, number);
    for (const auto& l : it->second.lines) work_ += l.size();
    return it->second;
  }
  void text(const Fields& f, const Affine& map, uint32_t c, const std::string& raw);
  const ShapeFile* textFont(const Fields& f);
  void shapeText(const TextLine& t, const std::string& raw, const ShapeFile& font);
  void polyfaceMesh(const std::vector<const Item*>& vertices, const Affine& map, uint32_t c);
  void polygonMesh(const std::vector<const Item*>& vertices, const Fields& pl, const Affine& map, uint32_t c);
  void widePolyline(const std::vector<const Item*>& vertices, const Fields& pl, bool closed, const Affine& map,
                    uint32_t c);

  Picture& out_;
  const PictureLimits limits_;
  std::unordered_map<std::string, Layer> layers_;
  std::unordered_map<std::string, DashPattern> linetypes_;  // the ones with dashes
  std::unordered_map<std::string, EntityRun> blocks_;
  double ltscale_ = 1;
  DashPattern current_;  // the linetype of the entity being drawn
  // The entity's thickness as a world displacement on the picture's plane
  // (zero when it does not show: no thickness, or along the view).
  Point2 lift_;
  ShapeFonts fonts_;
  std::map<std::pair<const ShapeFile*, int>, ShapeStrokes> strokes_;
  int pdmode_ = 0;
  double pdsize_ = 0;
  size_t work_ = 0;  // entities visited, block copies included
  bool paperSpace_ = false;
  bool sawOtherSpace_ = false;
  std::unordered_set<std::string> active_;  // blocks being drawn (a block within itself is left out)
};

void Builder::loadLayers() {
  const auto& types = drawingState.kit.tables[kitLinetypeTable];
  for (const KitTableEntry& e : types) {
    if (e.deleted || e.dashCount == 0 || linetypes_.count(e.name)) continue;
    DashPattern d(e.dashes.begin(), e.dashes.begin() + std::min<size_t>(e.dashCount, e.dashes.size()));
    linetypes_[e.name] = d;
  }
  for (const KitTableEntry& e : drawingState.kit.tables[kitLayerTable]) {
    if (e.deleted || layers_.count(e.name)) continue;
    Layer l;
    if (e.linetype >= 0 && e.linetype < static_cast<int>(types.size())) l.linetype = types[e.linetype].name;
    l.colour = e.color < 0 ? -e.color : e.color;
    if (l.colour == 0 || l.colour > 255) l.colour = 7;
    l.frozen = (e.flags & 0x01) != 0;
    l.shown = e.color >= 0 && !l.frozen;
    layers_[e.name] = l;
  }
}

Point2 flat(Vec3 p) { return {p.x, p.y}; }

void Builder::flatLine(Point2 a, Point2 b, uint32_t c) {
  if (full()) return;
  Strip s;
  s.points = {a, b};
  s.colour = c;
  out_.strips.push_back(std::move(s));
}

// The entity's thickness shows where its extrusion, carried to the world,
// does not point along the view (the Z axis).
void Builder::setLift(const Fields& f, const Affine& ocs) {
  lift_ = {};
  const double thickness = f.real(39);
  if (thickness == 0 || !std::isfinite(thickness)) return;
  Vec3 d = ocs.direction({0, 0, thickness});
  if (!finite(d) || std::hypot(d.x, d.y) <= 1e-9 * std::fabs(thickness) * length(ocs.z)) return;
  lift_ = flat(d);
}

// A strip, and where the entity has a thickness that shows, its copy at the
// other end and the edges joining the two at its corners (every point when
// `corners` is null).
void Builder::strip(std::vector<Vec3> pts, const Affine& map, uint32_t c, bool closed, bool filled,
                    const std::vector<size_t>* corners) {
  if (pts.empty() || full()) return;
  Strip s;
  s.points.reserve(pts.size());
  for (Vec3 p : pts) {
    Vec3 w = map.apply(p);
    if (!finite(w)) return;
    s.points.push_back(flat(w));
  }
  s.colour = c;
  s.closed = closed;
  s.filled = filled;
  if (!filled) s.dashes = current_;
  if (lifted()) {
    Strip top = s;
    for (Point2& p : top.points) p = {p.x + lift_.x, p.y + lift_.y};
    auto edge = [&](size_t k) {
      if (k < s.points.size()) flatLine(s.points[k], top.points[k], c);
    };
    if (corners)
      for (size_t k : *corners) edge(k);
    else
      for (size_t k = 0; k < s.points.size(); ++k) edge(k);
    if (!full()) out_.strips.push_back(std::move(top));
  }
  if (!full()) out_.strips.push_back(std::move(s));
}

void Builder::arc(Vec3 centre, double radius, double a0, double a1, const Affine& map, uint32_t c) {
  if (!std::isfinite(radius) || !std::isfinite(a0) || !std::isfinite(a1) || full()) return;
  EllipseArc e;
  Vec3 w = map.apply(centre);
  Vec3 u = map.direction({radius, 0, 0});
  Vec3 v = map.direction({0, radius, 0});
  if (!finite(w) || !finite(u) || !finite(v)) return;
  e.centre = flat(w);
  e.u = flat(u);
  e.v = flat(v);
  a0 = std::fmod(a0, kTwoPi);
  a1 = std::fmod(a1, kTwoPi);
  if (a1 <= a0) a1 += kTwoPi;
  e.start = a0;
  e.end = a1;
  e.colour = c;
  e.dashes = current_;
  if (lifted()) liftedArc(e);
  if (!full()) out_.arcs.push_back(std::move(e));
}

// The far end of an arc with thickness, and the edges that outline the
// solid between the two ends: at the arc's ends and where the arc's tangent
// runs along the thickness (its silhouette).
void Builder::liftedArc(const EllipseArc& e) {
  const Point2 d = lift_;
  auto at = [&](double t) {
    return Point2{e.centre.x + e.u.x * std::cos(t) + e.v.x * std::sin(t),
                  e.centre.y + e.u.y * std::cos(t) + e.v.y * std::sin(t)};
  };
  auto edge = [&](double t) {
    Point2 p = at(t);
    flatLine(p, {p.x + d.x, p.y + d.y}, e.colour);
  };
  const bool whole = e.end - e.start >= kTwoPi - 1e-9;
  if (!whole) {
    edge(e.start);
    edge(e.end);
  }
  // The tangent -u·sin t + v·cos t is parallel to d where
  // tan t = (v × d) / (u × d).
  const double t0 = std::atan2(e.v.x * d.y - e.v.y * d.x, e.u.x * d.y - e.u.y * d.x);
  for (double t : {t0, t0 + std::numbers::pi}) {
    double k = std::fmod(t - e.start, kTwoPi);
    if (k < 0) k += kTwoPi;
    const double t1 = e.start + k;
    if (whole || (k > 1e-9 && t1 < e.end - 1e-9)) edge(t1);  // the ends have theirs
  }
  if (full()) return;
  EllipseArc top = e;
  top.centre = {e.centre.x + d.x, e.centre.y + d.y};
  out_.arcs.push_back(std::move(top));
}

void Builder::dot(Vec3 p, const Affine& map, uint32_t c, double angle) {
  Vec3 w = map.apply(p);
  if (!finite(w) || full()) return;
  if (lifted()) flatLine(flat(w), {w.x + lift_.x, w.y + lift_.y}, c);
  int mode = pdmode_ & (7 | 32 | 64);
  if ((mode & 7) > 4) mode &= ~7;
  if (mode == 1) return;  // no marker at all
  Dot d{flat(w), c, mode, pdsize_ > 0 ? pdsize_ : pdsize_ == 0 ? -0.05 : pdsize_ / 100, angle};
  if (!std::isfinite(d.angle)) d.angle = 0;
  out_.dots.push_back(d);
}

// The shape file and number a SHAPE names: "FONT*NUMBER", or a shape's
// name looked up in the shape-file styles from the last to the first.
bool Builder::findShape(const std::string& name, const ShapeFile*& file, int& number) {
  const size_t star = name.find('*');
  if (star != std::string::npos) {
    number = 0;
    for (size_t i = star + 1; i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])) && number < 0x10000;
         ++i)
      number = number * 10 + (name[i] - '0');
    file = fonts_.find(name.substr(0, star));
    return number > 0 && file && file->find(number);
  }
  constexpr uint8_t styleIsShapeFile = 0x01;
  const auto& styles = drawingState.kit.tables[kitStyleTable];
  for (size_t i = styles.size(); i-- > 0;) {
    if (styles[i].deleted || !(styles[i].flags & styleIsShapeFile)) continue;
    const ShapeFile* f = fonts_.find(styles[i].fontFile);
    if (!f || name.empty()) continue;
    int n = f->numberOf(name);
    if (n > 0) {
      file = f;
      number = n;
      return true;
    }
  }
  return false;
}

// A SHAPE from its shape file: one vector length is the shape's size, X
// stretched by its width factor and slanted by its oblique angle; a cross
// of the shape's size when no shape file holds it.
void Builder::shape(const Fields& f, const Affine& ocs, uint32_t c) {
  const ShapeFile* file = nullptr;
  int number = 0;
  const double size = f.real(40, 1);
  const Vec3 p = f.point(10);
  if (!findShape(f.text(2), file, number)) {
    double s = size / 2;
    strip({p + Vec3{-s, -s, 0}, p + Vec3{s, s, 0}}, ocs, c, false, false);
    strip({p + Vec3{-s, s, 0}, p + Vec3{s, -s, 0}}, ocs, c, false, false);
    return;
  }
  double width = f.real(41, 1);
  if (width == 0) width = 1;
  const Affine slant{{1, 0, 0}, {std::tan(f.real(51)), 1, 0}, {0, 0, 1}, {}};
  const Affine map = ocs.after(Affine::translation(p))
                         .after(Affine::rotationZ(f.real(50)))
                         .after(slant)
                         .after(Affine::scale(size * width, size, 1));
  for (const std::vector<Point2>& line : strokes(*file, number).lines) {
    if (full()) return;
    std::vector<Vec3> pts;
    pts.reserve(line.size());
    for (Point2 q : line) pts.push_back({q.x, q.y, 0});
    strip(std::move(pts), map, c, false, false);
  }
}

void Builder::text(const Fields& f, const Affine& map, uint32_t c, const std::string& raw) {
  if (full()) return;
  double height = f.real(40, 1);
  double width = f.real(41, 1);
  if (width == 0) width = 1;
  double rotation = f.real(50);
  double oblique = f.real(51);
  int gen = f.i16(71);
  int h = f.i16(72);
  int v = f.has(74) && f.type() != "TEXT" ? f.i16(74) : f.i16(73);
  Vec3 base = f.point(10);
  Vec3 align = f.point(11);
  align.z = base.z;
  TextLine t;
  Vec3 dir{std::cos(rotation), std::sin(rotation), 0};
  if ((h == 3 || h == 5) && (align.x != base.x || align.y != base.y)) {
    Vec3 d = align - base;
    dir = normalized(d);
    t.fitLength = length(d) / (height * width);
    h = 0;
    v = 0;
  } else if (h == 4) {
    h = 1;
    v = 2;
    base = align;
  } else if (h != 0 || v != 0) {
    base = align;
  }
  if (h > 2) h = 0;
  Vec3 up = Vec3{-dir.y, dir.x, 0} + dir * std::tan(oblique);
  Vec3 xAxis = dir * (height * width);
  Vec3 yAxis = up * height;
  if (gen & 2) xAxis = xAxis * -1;  // backwards
  if (gen & 4) yAxis = yAxis * -1;  // upside down
  Vec3 o = map.apply(base);
  Vec3 xa = map.direction(xAxis), ya = map.direction(yAxis);
  if (!finite(o) || !finite(xa) || !finite(ya) || !std::isfinite(t.fitLength)) return;
  t.origin = flat(o);
  t.xAxis = flat(xa);
  t.yAxis = flat(ya);
  t.utf8 = cadText(raw);
  t.horizontal = h;
  t.vertical = v;
  t.colour = c;
  if (const ShapeFile* font = textFont(f)) {
    shapeText(t, raw, *font);
    return;
  }
  out_.texts.push_back(std::move(t));
}

// The shape font of a text's style (group 7, "STANDARD" without one) when
// its font file is found as a compiled shape font; nullptr for a plain
// font.
const ShapeFile* Builder::textFont(const Fields& f) {
  const std::string style = f.has(7) ? f.text(7) : std::string("STANDARD");
  for (const KitTableEntry& e : drawingState.kit.tables[kitStyleTable]) {
    if (e.deleted || (e.flags & 0x01) || e.name != style) continue;
    const ShapeFile* font = fonts_.find(e.fontFile);
    return font && font->above > 0 ? font : nullptr;
  }
  return nullptr;
}

// A text drawn with its shape font: one character's shape after the other,
// each starting where the last one's pen ended, `above` vector lengths to
// the text height; then placed as the text line says (centred, right
// aligned, fitted; on its baseline, bottom, middle or top).
void Builder::shapeText(const TextLine& t, const std::string& raw, const ShapeFile& font) {
  std::vector<std::vector<Point2>> lines;
  Point2 pen;
  for (int code : fontCodes(raw)) {
    if (full()) return;
    const ShapeStrokes& glyph = strokes(font, code);
    for (const std::vector<Point2>& l : glyph.lines) {
      lines.push_back(l);
      for (Point2& p : lines.back()) p = {p.x + pen.x, p.y + pen.y};
    }
    pen = {pen.x + glyph.end.x, pen.y + glyph.end.y};
  }
  const double unit = 1.0 / font.above, length = pen.x * unit;
  double sx = 1, x0 = 0, y0 = 0;
  if (t.fitLength > 0 && length > 0) sx = t.fitLength / length;
  else if (t.horizontal == 1) x0 = -length / 2;
  else if (t.horizontal == 2) x0 = -length;
  if (t.vertical == 1) y0 = font.below * unit;
  else if (t.vertical == 2) y0 = -0.5;
  else if (t.vertical == 3) y0 = -1;
  for (const std::vector<Point2>& l : lines) {
    if (full()) return;
    Strip s;
    s.colour = t.colour;
    for (Point2 p : l) {
      const double x = p.x * unit * sx + x0, y = p.y * unit + y0;
      s.points.push_back({t.origin.x + t.xAxis.x * x + t.yAxis.x * y, t.origin.y + t.xAxis.y * x + t.yAxis.y * y});
    }
    out_.strips.push_back(std::move(s));
  }
}

// The object system of an entity: its extrusion (group 210), Z when none.
Affine objectMap(const Fields& f, const Affine& map) {
  if (!f.has(210)) return map;
  Vec3 n = f.point(210);
  if (n.x == 0 && n.y == 0 && n.z > 0) return map;
  return map.after(objectSystem(n));
}

// The points of a bulged segment from a to b (a first, b not included).
void bulgePoints(Vec3 a, Vec3 b, double bulge, std::vector<Vec3>& pts, int steps) {
  double theta = 4 * std::atan(bulge);
  Vec3 chord = b - a;
  double d = std::hypot(chord.x, chord.y);
  if (d == 0 || !std::isfinite(theta) || std::fabs(bulge) < 1e-9) {
    pts.push_back(a);
    return;
  }
  double r = d / (2 * std::sin(theta / 2));
  Vec3 mid = (a + b) * 0.5;
  Vec3 n{-chord.y / d, chord.x / d, 0};
  double h = r * std::cos(theta / 2);
  Vec3 c = mid + n * h;
  double a0 = std::atan2(a.y - c.y, a.x - c.x);
  double rr = std::hypot(a.x - c.x, a.y - c.y);
  for (int i = 0; i < steps; ++i) {
    double t = a0 + theta * i / steps;
    pts.push_back({c.x + rr * std::cos(t), c.y + rr * std::sin(t), a.z + (b.z - a.z) * i / steps});
  }
}

// A polyface mesh: its vertices, then faces naming up to four of them
// (a negative number: the edge from that vertex is invisible).
void Builder::polyfaceMesh(const std::vector<const Item*>& vertices, const Affine& map, uint32_t c) {
  std::vector<Vec3> points;
  for (const Item* v : vertices) {
    int vf = Fields{v}.i16(70);
    if ((vf & 128) && (vf & 64)) points.push_back(Fields{v}.point(10));
  }
  for (const Item* v : vertices) {
    Fields fv{v};
    int vf = fv.i16(70);
    if (!(vf & 128) || (vf & 64)) continue;
    int idx[4] = {fv.i16(71), fv.i16(72), fv.i16(73), fv.i16(74)};
    int n = 0;
    while (n < 4 && idx[n] != 0) ++n;
    for (int k = 0; k < n; ++k) {
      int a = idx[k], b = idx[(k + 1) % n];
      if (a < 0) continue;
      int ia = std::abs(a) - 1, ib = std::abs(b) - 1;
      if (ia >= static_cast<int>(points.size()) || ib >= static_cast<int>(points.size())) continue;
      strip({points[ia], points[ib]}, map, c, false, false);
    }
  }
}

// A polygon mesh: M rows of N vertices, drawn as its rows and columns.
void Builder::polygonMesh(const std::vector<const Item*>& vertices, const Fields& pl, const Affine& map,
                          uint32_t c) {
  const int flags = pl.i16(70);
  int m = pl.i16(71), n = pl.i16(72);
  if (m <= 0 || n <= 0 || static_cast<size_t>(m) * n > vertices.size()) {
    m = 1;
    n = static_cast<int>(vertices.size());
  }
  auto vertex = [&](int i, int j) { return Fields{vertices[static_cast<size_t>(i) * n + j]}.point(10); };
  for (int i = 0; i < m; ++i) {
    std::vector<Vec3> row;
    for (int j = 0; j < n; ++j) row.push_back(vertex(i, j));
    strip(row, map, c, (flags & 32) != 0, false);
  }
  for (int j = 0; j < n; ++j) {
    std::vector<Vec3> column;
    for (int i = 0; i < m; ++i) column.push_back(vertex(i, j));
    strip(column, map, c, (flags & 1) != 0, false);
  }
}

size_t Builder::drawPolyline(const EntityRun& run, size_t at, const Context& ctx) {
  Fields pl{run[at].head()};
  std::vector<const Item*> vertices;
  size_t next = at + 1;
  for (; next < run.size(); ++next) {
    Fields v{run[next].head()};
    std::string type = v.type();
    if (type == "VERTEX") {
      vertices.push_back(run[next].head());
      continue;
    }
    if (type == "SEQEND") ++next;
    break;
  }
  if (!layer(layerOf(pl, ctx)).shown || vertices.empty()) return next;
  const uint32_t c = colour(pl, ctx);
  current_ = dashes(pl, ctx);
  lift_ = {};
  const int flags = pl.i16(70);
  auto where = [](const Item* v) { return Fields{v}.point(10); };
  if (flags & 64) {
    polyfaceMesh(vertices, ctx.map, c);
    return next;
  }
  if (flags & 16) {
    polygonMesh(vertices, pl, ctx.map, c);
    return next;
  }
  // Spline frame control points are not part of the curve.
  std::vector<const Item*> curve;
  for (const Item* v : vertices)
    if (!(Fields{v}.i16(70) & 16)) curve.push_back(v);
  if (curve.empty()) return next;
  const bool closed = flags & 1;
  if (flags & 8) {  // 3D polyline, world coordinates
    std::vector<Vec3> pts;
    for (const Item* v : curve) pts.push_back(where(v));
    strip(pts, ctx.map, c, closed, false);
    return next;
  }
  const Affine map = objectMap(pl, ctx.map);
  setLift(pl, map);
  const double elevation = pl.point(10).z;
  bool wide = pl.real(40) != 0 || pl.real(41) != 0;
  for (const Item* v : curve) wide = wide || Fields{v}.real(40) != 0 || Fields{v}.real(41) != 0;
  if (wide) {
    widePolyline(curve, pl, closed, map, c);
    return next;
  }
  std::vector<Vec3> pts;
  std::vector<size_t> corners;  // the vertices among the points
  for (size_t i = 0; i < curve.size(); ++i) {
    Vec3 a = where(curve[i]);
    a.z = elevation;
    corners.push_back(pts.size());
    if (i + 1 == curve.size() && !closed) {
      pts.push_back(a);
      break;
    }
    Vec3 b = where(curve[(i + 1) % curve.size()]);
    b.z = elevation;
    bulgePoints(a, b, Fields{curve[i]}.real(42), pts, 16);
  }
  strip(pts, map, c, closed, false, &corners);
  return next;
}

// A polyline with widths: each segment a filled band, its width running
// from the start width to the end width.
void Builder::widePolyline(const std::vector<const Item*>& vertices, const Fields& pl, bool closed,
                           const Affine& map, uint32_t c) {
  const double elevation = pl.point(10).z;
  size_t segments = closed ? vertices.size() : vertices.size() - 1;
  for (size_t i = 0; i < segments; ++i) {
    Fields fv{vertices[i]};
    Vec3 a = fv.point(10), b = Fields{vertices[(i + 1) % vertices.size()]}.point(10);
    a.z = b.z = elevation;
    double w0 = fv.has(40) ? fv.real(40) : pl.real(40);
    double w1 = fv.has(41) ? fv.real(41) : pl.real(41);
    std::vector<Vec3> centre;
    bulgePoints(a, b, fv.real(42), centre, 16);
    centre.push_back(b);
    if (centre.size() < 2) continue;
    std::vector<Vec3> left, right;
    for (size_t k = 0; k < centre.size(); ++k) {
      Vec3 p = centre[k];
      Vec3 q = k + 1 < centre.size() ? centre[k + 1] : centre[k];
      Vec3 o = k > 0 ? centre[k - 1] : centre[k];
      Vec3 d = normalized(q - o);
      if (!(d.x || d.y)) d = {1, 0, 0};
      Vec3 n{-d.y, d.x, 0};
      double w = (w0 + (w1 - w0) * k / (centre.size() - 1)) / 2;
      left.push_back(p + n * w);
      right.push_back(p - n * w);
    }
    left.insert(left.end(), right.rbegin(), right.rend());
    strip(left, map, c, true, true);
  }
}

void Builder::drawBlock(const std::string& name, const Affine& map, const Fields& f, const Context& ctx) {
  auto it = blocks_.find(name);
  ++work_;
  if (it == blocks_.end() || ctx.depth >= limits_.nesting || active_.count(name) || full()) return;
  Context inner;
  inner.map = map;
  inner.byBlockColour = colourNumber(f, ctx);
  inner.byBlockLinetype = linetypeName(f, ctx);
  const double area = std::fabs(map.x.x * map.y.y - map.x.y * map.y.x);
  inner.patternScale = std::isfinite(area) && area > 0 ? std::sqrt(area) * ltscale_ : ctx.patternScale;
  inner.layer = layerOf(f, ctx);
  inner.depth = ctx.depth + 1;
  active_.insert(name);
  drawRun(it->second, inner);
  active_.erase(name);
}

void Builder::drawInsert(const Fields& f, const Context& ctx) {
  const std::string name = f.text(2);
  auto it = blocks_.find(name);
  if (it == blocks_.end()) return;
  Vec3 base{};
  if (!it->second.empty()) base = Fields{it->second.front().head()}.point(10);
  const Affine ocs = objectMap(f, ctx.map);
  const double sx = f.real(41, 1), sy = f.real(42, 1), sz = f.real(43, 1);
  const int columns = std::max(1, f.i16(70, 1)), rows = std::max(1, f.i16(71, 1));
  const double dx = f.real(44), dy = f.real(45);
  const Affine placed = ocs.after(Affine::translation(f.point(10))).after(Affine::rotationZ(f.real(50)));
  const Affine scaled = Affine::scale(sx, sy, sz).after(Affine::translation(base * -1));
  for (int r = 0; r < rows && !full(); ++r) {
    for (int col = 0; col < columns && !full(); ++col) {
      Affine cell = placed.after(Affine::translation({col * dx, r * dy, 0})).after(scaled);
      drawBlock(name, cell, f, ctx);
    }
  }
}

size_t Builder::drawEntity(const EntityRun& run, size_t at, const Context& ctx) {
  ++work_;
  Fields f{run[at].head()};
  const std::string type = f.type();
  // At the top, only the space being drawn; a block's entities follow their
  // INSERT.
  if (ctx.depth == 0 && (f.i16(67) != 0) != paperSpace_) {
    sawOtherSpace_ = true;
    if (type != "POLYLINE" && type != "INSERT") return at + 1;
    size_t next = at + 1;
    while (next < run.size() && run[next].head() && run[next].head()->code == 0 &&
           (run[next].head()->text == "VERTEX" || run[next].head()->text == "ATTRIB"))
      ++next;
    if (next < run.size() && Fields{run[next].head()}.type() == "SEQEND") ++next;
    return next;
  }
  if (type == "POLYLINE") return drawPolyline(run, at, ctx);
  if (type == "VIEWPORT") return at + 1;
  const bool shown = layer(layerOf(f, ctx)).shown;
  if (type == "INSERT") {
    // A block inserted on a layer that is off still shows its entities of
    // other layers; on a frozen layer nothing of it shows.
    const bool frozenInsert = layer(layerOf(f, ctx)).frozen;
    if (!frozenInsert) drawInsert(f, ctx);
    size_t next = at + 1;
    if (f.i16(66) != 0) {
      for (; next < run.size(); ++next) {
        Fields a{run[next].head()};
        if (a.type() == "SEQEND") return next + 1;
        if (a.type() != "ATTRIB") break;
        if (frozenInsert || (a.i16(70) & 1) || !layer(layerOf(a, ctx)).shown) continue;
        Context attribute = ctx;
        attribute.byBlockColour = colourNumber(f, ctx);
        text(a, objectMap(a, ctx.map), colour(a, attribute), a.text(1));
      }
    }
    return next;
  }
  if (!shown) return at + 1;
  const uint32_t c = colour(f, ctx);
  current_ = type == "SHAPE" ? DashPattern{} : dashes(f, ctx);
  const Affine ocs = objectMap(f, ctx.map);
  lift_ = {};
  if (type == "LINE" || type == "POINT" || type == "CIRCLE" || type == "ARC" || type == "SOLID" || type == "TRACE" ||
      type == "SHAPE")
    setLift(f, ocs);
  if (type == "LINE" || type == "3DLINE") {
    strip({f.point(10), f.point(11)}, ctx.map, c, false, false);
  } else if (type == "POINT") {
    // The marker's X axis; the angle as stored runs clockwise.
    Vec3 x = ocs.direction({std::cos(f.real(50)), -std::sin(f.real(50)), 0});
    dot(f.point(10), ctx.map, c, std::atan2(x.y, x.x));
  } else if (type == "CIRCLE") {
    arc(f.point(10), f.real(40), 0, kTwoPi, ocs, c);
  } else if (type == "ARC") {
    arc(f.point(10), f.real(40), f.real(50), f.real(51), ocs, c);
  } else if (type == "SOLID" || type == "TRACE") {
    strip({f.point(10), f.point(11), f.point(13), f.point(12)}, ocs, c, true, true);
  } else if (type == "3DFACE") {
    Vec3 p[4] = {f.point(10), f.point(11), f.point(12), f.point(13)};
    int hidden = f.i16(70);
    for (int k = 0; k < 4; ++k)
      if (!(hidden & (1 << k))) strip({p[k], p[(k + 1) % 4]}, ctx.map, c, false, false);
  } else if (type == "TEXT") {
    text(f, ocs, c, f.text(1));
  } else if (type == "ATTDEF") {
    if (ctx.depth == 0 && !(f.i16(70) & 1)) text(f, ocs, c, f.text(2));
  } else if (type == "ATTRIB") {
    if (!(f.i16(70) & 1)) text(f, ocs, c, f.text(1));
  } else if (type == "SHAPE") {
    shape(f, ocs, c);
  } else if (type == "DIMENSION") {
    drawBlock(f.text(2), ctx.map, f, ctx);
  }
  return at + 1;
}

void Builder::drawRun(const EntityRun& run, const Context& ctx) {
  for (size_t at = 0; at < run.size() && !full();) {
    if (!run[at].head()) {
      ++at;
      continue;
    }
    at = drawEntity(run, at, ctx);
  }
}

// The entities of a block definition between its BLOCK and ENDBLK; the
// BLOCK itself stays first (its base point is the INSERTs' origin).
EntityRun blockBody(std::vector<ItemList>& lists) {
  EntityRun run;
  for (ItemList& l : lists) {
    if (!l.head()) continue;
    if (l.head()->code == 0 && l.head()->text == "ENDBLK") break;
    run.push_back(std::move(l));
  }
  return run;
}

// Runs one read of the source; false when it failed or ended the run (a
// damaged record): the picture then shows what was read before.
template <class Read>
bool readSafely(Read read) {
  try {
    return read();
  } catch (const RunExit&) {
    return false;
  }
}

}  // namespace

void drawPicture(DrawingSource& source, Picture& picture, const PictureLimits& limits,
                 const std::string& drawingFolder) {
  Builder builder(picture, limits, drawingFolder);
  for (int k = 0; k < source.blockCount(); ++k) {
    std::vector<ItemList> lists;
    bool ok = readSafely([&] { return source.blockEntities(k, lists); });
    if (!ok) picture.damaged = true;
    EntityRun run = blockBody(lists);
    std::string name = source.blockName(k);
    if (!run.empty()) {
      Fields head{run.front().head()};
      if (head.type() == "BLOCK" && head.has(2)) name = head.text(2);
      // The BLOCK is kept only for its base point.
      if (head.type() != "BLOCK") run.insert(run.begin(), ItemBuilder("BLOCK").take());
    }
    builder.addBlock(name, std::move(run));
  }
  std::vector<ItemList> lists;
  if (!readSafely([&] { return source.drawingEntities(lists); })) picture.damaged = true;
  EntityRun run;
  for (ItemList& l : lists) run.push_back(std::move(l));
  builder.drawRun(run, builder.top());
  // A drawing laid out on paper only (nothing in model space) shows its
  // sheet.
  if (picture.empty() && builder.sawOtherSpace()) {
    builder.choosePaperSpace();
    builder.drawRun(run, builder.top());
    picture.paperSpace = !picture.empty();
  }
}

}  // namespace picture
