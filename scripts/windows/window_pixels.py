#!/usr/bin/env python3
"""Reads the program's window back from a grab (any image ImageMagick's convert reads), for
scripts/test-windows.sh. The layout rules are those of the whole-program tests
(tests/e2e/ui/window_pixels.h, tests/e2e/device/device_view_grab.h, tests/e2e/mirror/mirrored_picture.h).

  window_pixels.py row GRAB      the centre of the first paired-device row: "x y", or nothing
  window_pixels.py stamp GRAB    the frame number the simulated phone stamps into its picture,
                                 read from the mirrored surface: "N", or nothing
  window_pixels.py toolbar GRAB  the device toolbar's camera, record and surface centre: "cx cy rx ry sx sy"
  window_pixels.py icons GRAB    the title bar's icons that are drawn (settings, pin, close of the
                                 home page): "3" when all are
  window_pixels.py recorded FILE N
                                 the seconds a recording spans from the first frame the phone
                                 numbered N or later to its last frame (a recording begins at
                                 the key frame before the button was pressed, so what came
                                 before the press is left out): "SECONDS", or nothing
"""
import subprocess
import sys

TITLE_BAR = 48
VIDEO_BORDER = (0x30, 0x31, 0x33)
DIVIDER = (0x21, 0x96, 0xF3)
BORDER_WIDTH = 3
VIDEO = (864, 1920)  # the phone's 1080 x 2400 as its server sends it at 1920 pixels at most


class Grab:
    def __init__(self, path):
        data = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], check=True,
                              capture_output=True).stdout
        parts = data.split(maxsplit=4)
        self.w, self.h = int(parts[1]), int(parts[2])
        self.px = parts[4]

    def rgb(self, x, y):
        i = (y * self.w + x) * 3
        return self.px[i], self.px[i + 1], self.px[i + 2]

    def box(self, x0, y0, x1, y1, colour, tolerance):
        """The bounding box (left, top, right, bottom) of the pixels near `colour`, or None."""
        box = None
        for y in range(y0, y1):
            for x in range(x0, x1):
                if max(abs(a - b) for a, b in zip(self.rgb(x, y), colour)) <= tolerance:
                    box = (x, y, x, y) if box is None else (
                        min(box[0], x), min(box[1], y), max(box[2], x), max(box[3], y))
        return box


def device_row(g):
    """The panel's device entry: its blue avatar, found as the densest 8 x 8 block of it."""
    best, at = 0, None
    for by in range(TITLE_BAR, g.h - 8, 4):
        for bx in range(0, g.w - 8, 4):
            n = 0
            for y in range(by, by + 8):
                for x in range(bx, bx + 8):
                    r, gr, b = g.rgb(x, y)
                    n += b > 220 and 140 < r < 215 and gr < 150
            if n > best:
                best, at = n, (bx + 4, by + 4)
    return at if best >= 48 else None


def surface(g):
    """The picture inside the surface's border: (left, top, width, height), or None."""
    box = g.box(0, TITLE_BAR, g.w * 4 // 5, g.h, VIDEO_BORDER, 10)
    if box is None or box[2] - box[0] < 4 * BORDER_WIDTH or box[3] - box[1] < 4 * BORDER_WIDTH:
        return None
    left, top = box[0] + BORDER_WIDTH, box[1] + BORDER_WIDTH
    width, height = box[2] + 1 - BORDER_WIDTH - left, box[3] + 1 - BORDER_WIDTH - top
    if abs(width / height - VIDEO[0] / VIDEO[1]) > VIDEO[0] / VIDEO[1] * 0.03:
        return None
    return left, top, width, height


def stamp(g):
    """Bits 3-7 of the marker 0xA5 and bits 8-39, the frame number, of the first cell row (the
    first cells sit under the rounded corner)."""
    s = surface(g)
    if s is None:
        return None
    left, top, width, height = s

    def bit(i):
        cx = left + (16 * i + 8) * width / VIDEO[0]
        cy = top + 8 * height / VIDEO[1]
        total = sum(g.rgb(int(cx) + dx, int(cy) + dy)[1] for dx in (-1, 0, 1) for dy in (-1, 0, 1))
        return total / 9 >= 128

    if [bit(i) for i in range(3, 8)] != [bool((0xA5 >> (7 - i)) & 1) for i in range(3, 8)]:
        return None
    n = 0
    for i in range(8, 40):
        n = (n << 1) | bit(i)
    return n


def toolbar(g):
    """The camera and record items: ten 35-pixel items stand above the divider."""
    d = g.box(g.w - 80, TITLE_BAR, g.w, g.h, DIVIDER, 12)
    s = surface(g)
    if d is None or s is None or d[2] - d[0] < 30 or not 2 <= d[3] - d[1] + 1 <= 4:
        return None
    x = (d[0] + d[2]) // 2
    item = lambda i: d[1] - 4 - (10 - i) * 35 + 17
    return x, item(0), x, item(1), s[0] + s[2] // 2, s[1] + s[3] // 2


def recorded(path, first):
    """Decodes the stamp's first cell row (bits 8-39: the frame number) of every frame."""
    w = VIDEO[0]
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:v:0", "-vsync", "passthrough",
                          "-vf", "crop=%d:16:0:0" % w, "-f", "rawvideo", "-pix_fmt", "gray", "-"],
                         check=True, capture_output=True).stdout
    times = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "frame=pts_time", "-of", "csv=p=0", path],
                           check=True, capture_output=True, text=True).stdout.split()
    size = w * 16
    numbers = []
    for k in range(len(raw) // size):
        frame = raw[k * size:(k + 1) * size]
        n = 0
        for i in range(8, 40):
            n = (n << 1) | (frame[8 * w + 16 * i + 8] >= 128)
        numbers.append(n)
    pts = [float(t.split(",")[0]) for t in times[:len(numbers)]]
    after = [t for n, t in zip(numbers, pts) if n >= first]
    return "%.3f" % (pts[-1] - after[0]) if after else None


def icons(g):
    """Pixels well off the title bar's white in the 16 x 16 box of each icon."""
    drawn = 0
    for cx in (275, 315, 350):
        n = sum(1 for y in range(15, 31) for x in range(cx - 8, cx + 8)
                if min(g.rgb(x, y)) < 160)
        drawn += n >= 12
    return drawn


def main():
    what, path = sys.argv[1], sys.argv[2]
    if what == "recorded":
        result = recorded(path, int(sys.argv[3]))
        if result:
            print(result)
        return
    g = Grab(path)
    result = {"row": device_row, "stamp": stamp, "toolbar": toolbar, "icons": icons}[what](g)
    if result is not None:
        print(" ".join(map(str, result)) if isinstance(result, tuple) else result)


if __name__ == "__main__":
    main()
