#!/usr/bin/env python3
"""Compares screenshots pixel by pixel: each pair of files of the same name in two folders
(or two files), channel by channel (red, green, blue, alpha), read through ImageMagick's
convert. A pair is the same when the sizes match and no channel of any pixel differs by
more than the tolerance (default 4 of 255 levels).

  compare-screenshots.py [--tolerance N] OLD NEW

Prints one line per pair: "same" or "DIFFERENT" with the largest difference, the number of
pixels beyond the tolerance and the box holding them; a file found on one side only is
named too. Exits 1 when any pair differs.
"""
import os
import subprocess
import sys


def read(path):
    """(width, height, bytes of RGBA rows)."""
    out = subprocess.run(["convert", path, "-depth", "8", "-alpha", "on", "pam:-"], check=True,
                         capture_output=True).stdout
    header, _, data = out.partition(b"ENDHDR\n")
    fields = dict(line.split(b" ", 1) for line in header.split(b"\n")[1:] if b" " in line)
    return int(fields[b"WIDTH"]), int(fields[b"HEIGHT"]), data


def compare(old, new, tolerance):
    w1, h1, a = read(old)
    w2, h2, b = read(new)
    if (w1, h1) != (w2, h2):
        return f"DIFFERENT size {w1}x{h1} -> {w2}x{h2}"
    largest = 0
    count = 0
    box = [w1, h1, -1, -1]
    for i in range(0, len(a), 4):
        d = max(abs(a[i + k] - b[i + k]) for k in range(4))
        if d > largest:
            largest = d
        if d > tolerance:
            count += 1
            x, y = (i // 4) % w1, (i // 4) // w1
            box = [min(box[0], x), min(box[1], y), max(box[2], x), max(box[3], y)]
    if count == 0:
        return f"same (largest difference {largest})"
    return (f"DIFFERENT: {count} pixels beyond {tolerance}, largest {largest}, "
            f"in x {box[0]}-{box[2]}, y {box[1]}-{box[3]}")


def main(argv):
    tolerance = 4
    if len(argv) > 2 and argv[0] == "--tolerance":
        tolerance = int(argv[1])
        argv = argv[2:]
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    old, new = argv
    if os.path.isdir(old):
        names = sorted(set(os.listdir(old)) | set(os.listdir(new)))
        pairs = [(n, os.path.join(old, n), os.path.join(new, n)) for n in names if n.endswith(".png")]
    else:
        pairs = [(os.path.basename(new), old, new)]
    failed = False
    for name, a, b in pairs:
        if not os.path.exists(a) or not os.path.exists(b):
            print(f"{name}: only in {old if os.path.exists(a) else new}")
            failed = True
            continue
        verdict = compare(a, b, tolerance)
        failed |= not verdict.startswith("same")
        print(f"{name}: {verdict}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
