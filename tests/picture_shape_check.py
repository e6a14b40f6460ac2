#!/usr/bin/python3
"""Checks the strokes our shape-file reader draws against ezdxf's shape-file
renderer (Debian python3-ezdxf), an independent reading of the same codes.

    picture_shape_check.py FILE.SHX STROKES.TXT

STROKES.TXT has one stroke a line: the shape number, then the stroke's points
as x y pairs, in vector lengths. For every shape of the file (shape 0 aside)
each of our points must lie within TOLERANCE of a line ezdxf draws, and each
point of ezdxf's lines (flattened) within TOLERANCE of one of ours. The
tolerance allows for the arcs being drawn as short segments. Prints one line
per disagreeing shape; exits 0 when all agree, 1 when not, 3 when ezdxf is
missing."""
import math
import sys

try:
    import ezdxf.shapefile as shapefile
except ImportError:
    print("ezdxf missing")
    sys.exit(3)

TOLERANCE = 0.01  # of the shape's extent, at least this many vector lengths
FLATTENING = 0.001


def segment_distance(p, a, b):
    dx, dy = b[0] - a[0], b[1] - a[1]
    l2 = dx * dx + dy * dy
    t = 0.0 if l2 == 0 else max(0.0, min(1.0, ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / l2))
    return math.hypot(p[0] - a[0] - t * dx, p[1] - a[1] - t * dy)


def distance_to(p, lines):
    best = math.inf
    for line in lines:
        if len(line) == 1:
            best = min(best, math.hypot(p[0] - line[0][0], p[1] - line[0][1]))
        for a, b in zip(line, line[1:]):
            best = min(best, segment_distance(p, a, b))
    return best


def theirs(font, number):
    path = font.render_shape(number)
    lines = []
    for sub in path.sub_paths():
        pts = [(v.x, v.y) for v in sub.flattening(FLATTENING)]
        if len(pts) > 1:
            lines.append(pts)
    return lines


def main():
    shx, strokes = sys.argv[1:3]
    font = shapefile.readfile(shx)
    ours = {}
    for row in open(strokes, encoding="ascii"):
        values = row.split()
        if not values:
            continue
        number, coords = int(values[0]), [float(v) for v in values[1:]]
        ours.setdefault(number, []).append(list(zip(coords[0::2], coords[1::2])))
    bad = 0
    for number in sorted(font.shapes):
        if number == 0:
            continue
        mine, other = ours.get(number, []), theirs(font, number)
        every = [p for line in mine + other for p in line]
        extent = max([abs(c) for p in every for c in p] + [1.0])
        tol = max(TOLERANCE * extent, TOLERANCE)
        worst_mine = max([distance_to(p, other) for line in mine for p in line] + [0.0])
        worst_other = max([distance_to(p, mine) for line in other for p in line] + [0.0])
        if worst_mine > tol or worst_other > tol or bool(mine) != bool(other):
            bad += 1
            print("shape %d: ours %.4f from theirs, theirs %.4f from ours (tolerance %.4f)"
                  % (number, worst_mine, worst_other, tol))
    print("%d shapes, %d disagree" % (len(font.shapes), bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
