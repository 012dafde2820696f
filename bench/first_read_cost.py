#!/usr/bin/env python3
"""What the first read in a fresh process pays for memory it touches first.

A first read runs the same instructions as a warm one, plus the cost of
every page of memory the process touches for the first time: on some
machines (virtual machines with shadow page tables) that is 5-15 us per
4 KiB page, which for a read of small files outweighs the reading. This
script reads the same files in fresh processes three ways, alternated:

  plain   the first call as bench/table.py times it
  heap    the same, after the process touched and freed --heap MB of
          heap (kept by the allocator: MALLOC_TRIM_THRESHOLD_ and
          MALLOC_TOP_PAD_ are set for every way)
  warm    the second call in the process

and prints the medians, with the cost of a first touch of a fresh page
measured in this process beside them. The difference plain - heap is what
fresh heap pages cost the first read; heap - warm is the rest (code pages,
caches, one-time tables).

    /usr/bin/python3 bench/first_read_cost.py [--rounds 9] [--heap 64] [FILE ...]

Without files it reads the DGN V8 corpus files of ../shared/testdata.
PYTHONPATH defaults to build/python of this checkout.
"""
import argparse
import json
import mmap
import os
import pathlib
import statistics
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
CORPUS_V8 = ROOT.parent / "shared" / "testdata" / "dgn" / "v8"


def child(way, heap_mb, paths):
    import _velmox
    datas = [pathlib.Path(p).read_bytes() for p in paths]
    if way == "heap":
        # Blocks below the allocator's mmap threshold come from its heap,
        # which keeps them once freed (trim threshold raised by the parent).
        blocks = [bytearray(64 << 10) for _ in range(heap_mb * 16)]
        del blocks
    t0 = time.perf_counter()
    for d in datas:
        _velmox.read(d)
    first = time.perf_counter() - t0
    t0 = time.perf_counter()
    for d in datas:
        _velmox.read(d)
    print(json.dumps({"first": first, "warm": time.perf_counter() - t0}))


def page_cost(pages=2048):
    """Microseconds for the first touch of a fresh anonymous 4 KiB page."""
    m = mmap.mmap(-1, pages * 4096)
    t0 = time.perf_counter()
    for i in range(0, pages * 4096, 4096):
        m[i] = 1
    t = time.perf_counter() - t0
    m.close()
    return t / pages * 1e6


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--rounds", type=int, default=9)
    ap.add_argument("--heap", type=int, default=64, help="MB of heap touched first in the 'heap' way")
    ap.add_argument("--child", nargs=2, help=argparse.SUPPRESS)
    ap.add_argument("files", nargs="*")
    a = ap.parse_args()
    if a.child:
        return child(a.child[0], int(a.child[1]), a.files)
    files = a.files or sorted(str(p) for p in CORPUS_V8.iterdir() if p.suffix in (".dgn", ".cel"))
    if not files:
        raise SystemExit("no files to read")
    size = sum(pathlib.Path(f).stat().st_size for f in files)
    env = dict(os.environ, MALLOC_TRIM_THRESHOLD_=str(1 << 30), MALLOC_TOP_PAD_="0")
    env.setdefault("PYTHONPATH", str(ROOT / "build" / "python"))
    got = {"plain": [], "heap": [], "warm": []}
    for _ in range(a.rounds):
        for way in ("plain", "heap"):
            out = subprocess.run([sys.executable, __file__, "--child", way, str(a.heap), *files], env=env,
                                 capture_output=True, text=True, check=True)
            r = json.loads(out.stdout)
            got[way].append(r["first"])
            got["warm"].append(r["warm"])
    print(f"{len(files)} files, {size / 1e6:.2f} MB; first touch of a fresh page here: {page_cost():.1f} us")
    print("| way | median ms | MB/s |")
    print("|---|---:|---:|")
    for way, ts in got.items():
        m = statistics.median(ts)
        print(f"| {way} | {m * 1e3:.2f} | {size / 1e6 / m:.1f} |")
    print(f"medians of {a.rounds} rounds")


if __name__ == "__main__":
    main()
