// Small 3D geometry for drawing pictures: points, affine maps of model space,
// and the object coordinate system an extrusion direction gives.
#pragma once
#include <cmath>

namespace picture {

struct Vec3 {
  double x = 0, y = 0, z = 0;
};

inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(Vec3 a, double k) { return {a.x * k, a.y * k, a.z * k}; }
inline Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double length(Vec3 a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
inline Vec3 normalized(Vec3 a) {
  double l = length(a);
  return l > 0 ? a * (1 / l) : Vec3{0, 0, 1};
}
inline bool finite(Vec3 a) { return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z); }

// p' = x·p.x + y·p.y + z·p.z + origin: the columns are the images of the unit
// axes.
struct Affine {
  Vec3 x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1}, origin{};

  Vec3 apply(Vec3 p) const { return x * p.x + y * p.y + z * p.z + origin; }
  Vec3 direction(Vec3 d) const { return x * d.x + y * d.y + z * d.z; }
  // This map after `inner`: (this ∘ inner)(p) = apply(inner.apply(p)).
  Affine after(const Affine& inner) const {
    return {direction(inner.x), direction(inner.y), direction(inner.z), apply(inner.origin)};
  }
  static Affine translation(Vec3 t) { return {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, t}; }
  static Affine scale(double sx, double sy, double sz) { return {{sx, 0, 0}, {0, sy, 0}, {0, 0, sz}, {}}; }
  static Affine rotationZ(double a) {
    double c = std::cos(a), s = std::sin(a);
    return {{c, s, 0}, {-s, c, 0}, {0, 0, 1}, {}};
  }
};

// The object coordinate system of an extrusion direction (the arbitrary axis
// algorithm): its X axis is Wy × N when N lies within 1/64 of the world Z
// axis, else Wz × N; its Y axis is N × X. Maps object coordinates to world
// coordinates.
inline Affine objectSystem(Vec3 extrusion) {
  Vec3 n = normalized(extrusion);
  if (!finite(n)) n = {0, 0, 1};
  constexpr double limit = 1.0 / 64;
  Vec3 ax = (std::fabs(n.x) < limit && std::fabs(n.y) < limit) ? cross({0, 1, 0}, n) : cross({0, 0, 1}, n);
  ax = normalized(ax);
  Vec3 ay = normalized(cross(n, ax));
  return {ax, ay, n, {}};
}

}  // namespace picture
