#!/usr/bin/env python3
"""Times Document.to_svg of the large generated DXF drawing against its read.

Usage: PYTHONPATH=build/python /usr/bin/python3 bench/svg_vs_read.py [--mb 100] [--repeat 3] [--dir DIR]

The drawing is written by gen_dxf.py (ASCII DXF) unless it is already in
DIR. Prints the best of N runs of `read` (path in, document out) and of
`to_svg` (document in, str out), the MB/s of SVG written, and the SVG time
as a fraction of the read time.
"""

import _velmox

from benchlib import best_of, drawing_bench_args


def main():
    args, path = drawing_bench_args("velmox-svg-bench-")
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
