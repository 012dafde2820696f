#!/usr/bin/env python3
"""Times Document.to_dxf of the large generated drawing in R2018 and R12.

Usage: PYTHONPATH=build/python /usr/bin/python3 bench/write_dxf.py [--mb 100] [--repeat 3]

The drawing is made by bench/gen_dxf.py (lines, circles, arcs, lightweight
polylines and texts on 100 layers), read once, then written; the best of N
runs counts, and MB/s is the size of the DXF text written per second.
"""
import argparse
import pathlib
import subprocess
import sys
import tempfile
import time

import _velmox


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mb", type=float, default=100.0)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        gen = pathlib.Path(__file__).resolve().parent / "gen_dxf.py"
        subprocess.run([sys.executable, str(gen), tmp, "--mb", str(args.mb)], check=True, stdout=subprocess.DEVNULL)
        doc = _velmox.read(str(pathlib.Path(tmp) / "bench_ascii.dxf"))
    print(doc)
    for version in ("r2018", "r12"):
        best = None
        size = 0
        for _ in range(args.repeat):
            start = time.perf_counter()
            text = doc.to_dxf(version)
            elapsed = time.perf_counter() - start
            size = len(text)
            best = elapsed if best is None else min(best, elapsed)
            del text
        print(f"{version:6} {size / 1e6:8.1f} MB  {best * 1e3:8.1f} ms  {size / 1e6 / best:7.1f} MB/s")


if __name__ == "__main__":
    main()
