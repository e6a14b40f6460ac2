// Compiled shape files (.SHX): the shapes of a shape file or of a text font,
// and the strokes a shape's definition draws.
//
// The file (numbers are little-endian 16-bit words):
//   a text header ending in 0x1A: "AutoCAD-86 shapes 1.0\r\n\x1A" (1.1 reads
//     the same);
//   the first shape number, the last shape number, the number of shapes N;
//   N index entries: a shape number and the byte length of its definition;
//   N definitions in index order, each the shape's name ending in a 0 byte,
//     then its definition bytes, the last of them 0;
//   "EOF" (not needed for reading).
// In a text font, shape 0 describes the font: its bytes are "above" (the
// height of capitals in vector lengths), "below", the modes (2: the font
// also draws vertical text) and 0.
//
// A definition byte 0xLD draws (pen down) or moves (pen up) a vector of
// length L (1..15) in direction D: sixteen directions on the edges of a
// square, 0 east, 4 north, 8 west, C south, the odd ones half way between
// (1 is (1, 0.5), 3 is (0.5, 1), ...). With L = 0 the byte is a code:
//   0               end of the shape
//   1 / 2           pen down / pen up
//   3 n / 4 n       divide / multiply the vector scale by n (1..255)
//   5 / 6           push / pop the position (a stack of four)
//   7 n             draw shape n here, with the pen and scale as they are
//   8 dx dy         one displacement (signed bytes)
//   9 dx dy ... 0 0 displacements up to a (0, 0) pair
//   10 r f          octant arc of radius r from the current point, which
//                   lies on octant boundary S of the circle (boundaries at
//                   multiples of 45°, counter-clockwise from east), over C
//                   octants (0: a full circle); f = 0SC, its top bit set for
//                   clockwise
//   11 so eo rh rl f  fractional arc: radius rh·256 + rl, beginning so/256
//                   of an octant past boundary S and ending eo/256 of an
//                   octant past boundary S + C - 1 (eo = 0: on boundary
//                   S + C), both counted in the arc's direction (f as for
//                   code 10)
//   12 dx dy b      arc to a displacement; b/127 is its bulge (the ratio of
//                   the arc's height to half its chord; positive
//                   counter-clockwise, ±127 a half circle)
//   13 dx dy b ... 0 0  such arcs up to a (0, 0) pair
//   14              the next command is for vertical text only
// Each shape starts with the pen down at (0, 0) and the vector scale 1.
#pragma once
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "picture/picture.h"

namespace picture {

struct ShapeFile {
  struct Shape {
    std::string name;
    std::vector<uint8_t> bytes;  // the definition, its final 0 included
  };
  std::map<int, Shape> shapes;  // by number
  // From shape 0 of a text font (0 when the file has none).
  int above = 0, below = 0;
  bool vertical = false;

  const Shape* find(int number) const {
    auto it = shapes.find(number);
    return it == shapes.end() ? nullptr : &it->second;
  }
  // The number of the shape of that name, or -1.
  int numberOf(const std::string& name) const;
};

// Reads a compiled shape file; false when it is not one or is cut short
// (a definition running past the end of the file).
[[nodiscard]] bool parseShapeFile(std::span<const uint8_t> bytes, ShapeFile& out);

// What a shape draws, in vector lengths from its start point: the lines
// drawn with the pen down (arcs as short segments), and where the pen ends
// (for a font's character, where the next one starts).
struct ShapeStrokes {
  std::vector<std::vector<Point2>> lines;
  Point2 end;
};

// The strokes of shape `number` (none when the file has no such shape).
// Commands marked for vertical text count only when `vertical` is set.
// Subshapes nest at most eight deep and a shape draws at most a bounded
// number of commands, so a malformed file still gives a finite result.
ShapeStrokes strokeShape(const ShapeFile& file, int number, bool vertical = false);

}  // namespace picture
