#!/usr/bin/env python3
"""Times Document.to_svg of the large generated DXF drawing against its read.

Usage: PYTHONPATH=build/python /usr/bin/python3 bench/svg_vs_read.py [--mb 100] [--repeat 3] [--dir DIR]

The drawing is written by gen_dxf.py (ASCII DXF) unless it is already in
DIR. Prints the best of N runs of `read` (path in, document out) and of
`to_svg` (document in, str out), the MB/s of SVG written, and the SVG time
as a fraction of the read time.
"""
import argparse
import tempfile

import _velmox

from benchlib import ascii_drawing, best_of


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mb", type=int, default=100)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--dir", default=None, help="where the generated drawing is (or is written)")
    args = parser.parse_args()

    path = ascii_drawing(args.dir or tempfile.mkdtemp(prefix="velmox-svg-bench-"), args.mb)
    size = path.stat().st_size

    read_s, doc = best_of(args.repeat, lambda: _velmox.read(str(path)))
    svg_s, svg = best_of(args.repeat, lambda: doc.to_svg())
    truncated = 'data-truncated="true"' in svg.partition("\n")[0]
    print(f"drawing      {size / 1e6:8.1f} MB DXF")
    print(f"read         {read_s:8.3f} s  {size / 1e6 / read_s:8.1f} MB/s of DXF")
    print(f"to_svg       {svg_s:8.3f} s  {len(svg) / 1e6 / svg_s:8.1f} MB/s of SVG ({len(svg) / 1e6:.1f} MB"
          f"{', truncated' if truncated else ''})")
    print(f"to_svg/read  {svg_s / read_s:8.2f}")


if __name__ == "__main__":
    main()
