#!/usr/bin/python3
"""Compares our SVG picture of a drawing with an independent rendering of the
DXF file the CAD application wrote for the same drawing.

    picture_compare.py DRAWING.DXF PICTURE.SVG WORKDIR

The DXF is drawn by ezdxf's drawing add-on (matplotlib) and the SVG by headless
Chromium, both as PNG of the SVG's size, showing the world rectangle the SVG
names in its data-view attribute. A pixel is ink when it is darker than
INK_LEVEL; an ink pixel agrees when the other image has ink within NEAR pixels.
Prints the agreeing share of each image's ink and exits 0 when both reach
AGREEMENT, 1 when not, 2 when a renderer failed."""
import logging
import os
import re
import subprocess
import sys

import matplotlib

matplotlib.use("Agg")
logging.disable(logging.WARNING)  # fonts the drawing names but this machine lacks
import matplotlib.image as mpimg  # noqa: E402
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import ezdxf  # noqa: E402
from ezdxf.addons.drawing import Frontend, RenderContext  # noqa: E402
from ezdxf.addons.drawing.config import Configuration  # noqa: E402
from ezdxf.addons.drawing.matplotlib import MatplotlibBackend  # noqa: E402
from ezdxf.addons.drawing.properties import LayoutProperties  # noqa: E402

# The rule, in one place.
INK_LEVEL = 0.75  # grey level (0 black .. 1 white) below which a pixel is ink
NEAR = 2  # pixels
AGREEMENT = 0.95


def svg_view(path):
    head = open(path, encoding="utf-8").read(2000)
    w = int(re.search(r'width="(\d+)"', head).group(1))
    h = int(re.search(r'height="(\d+)"', head).group(1))
    view = [float(v) for v in re.search(r'data-view="([^"]+)"', head).group(1).split()]
    return w, h, view


def readable_copy(dxf, work):
    """The DXF with the text fonts' symbol codes %%127-%%129 written as the
    characters they stand for: the renderer prints these codes literally."""
    data = open(dxf, "rb").read()
    for code, char in ((b"%%127", "\u00b0"), (b"%%128", "\u00b1"), (b"%%129", "\u2300")):
        data = data.replace(code, char.encode("cp1252", "replace") if char != "\u2300" else b"%%c")
    path = os.path.join(work, "reference.dxf")
    open(path, "wb").write(data)
    return path


def draw_dxf(dxf, png, w, h, view):
    doc = ezdxf.readfile(dxf)
    msp = doc.modelspace()
    fig = plt.figure(figsize=(w / 100, h / 100), dpi=100)
    ax = fig.add_axes([0, 0, 1, 1])
    ctx = RenderContext(doc)
    light = LayoutProperties.from_layout(msp)
    light.set_colors("#ffffff")
    out = MatplotlibBackend(ax)
    # Points as the header says (PDMODE, and PDSIZE where it is absolute).
    config = Configuration.defaults().with_changes(pdmode=None, pdsize=None)
    Frontend(ctx, out, config=config).draw_layout(msp, finalize=True, layout_properties=light)
    ax.set_xlim(view[0], view[2])
    ax.set_ylim(view[1], view[3])
    ax.set_aspect("auto")
    ax.set_axis_off()
    ax.set_position([0, 0, 1, 1])
    fig.set_size_inches(w / 100, h / 100)
    fig.savefig(png, dpi=100, facecolor="#ffffff")
    plt.close(fig)


def draw_svg(svg, png, w, h):
    subprocess.run(["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                    "--screenshot=" + png, "--window-size=%d,%d" % (w, h), "file://" + os.path.abspath(svg)],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)


def ink(png, w, h):
    img = mpimg.imread(png)[:h, :w, :3]
    return img.mean(axis=2) < INK_LEVEL


def near(mask):
    grown = mask.copy()
    for dy in range(-NEAR, NEAR + 1):
        for dx in range(-NEAR, NEAR + 1):
            grown |= np.roll(np.roll(mask, dy, axis=0), dx, axis=1)
    return grown


def share(a, b):
    total = a.sum()
    return 1.0 if total == 0 else float((a & near(b)).sum()) / float(total)


def main():
    dxf, svg, work = sys.argv[1:4]
    w, h, view = svg_view(svg)
    ours, theirs = os.path.join(work, "svg.png"), os.path.join(work, "dxf.png")
    try:
        draw_dxf(readable_copy(dxf, work), theirs, w, h, view)
        draw_svg(svg, ours, w, h)
    except Exception as e:  # noqa: BLE001
        print("renderer failed:", e)
        return 2
    a, b = ink(ours, w, h), ink(theirs, w, h)
    sa, sb = share(a, b), share(b, a)
    print("ours %.3f of %d ink pixels, theirs %.3f of %d" % (sa, a.sum(), sb, b.sum()))
    return 0 if sa >= AGREEMENT and sb >= AGREEMENT else 1


if __name__ == "__main__":
    sys.exit(main())
