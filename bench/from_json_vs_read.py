#!/usr/bin/env python3
"""Times Document.from_json on the JSON of the large generated DXF drawing.

Usage: PYTHONPATH=build/python /usr/bin/python3 bench/from_json_vs_read.py [--mb 100] [--repeat 3] [--dir DIR]

The drawing is written by gen_dxf.py (ASCII DXF) unless it is already in
DIR, read with `read`, and written with `to_json`. Prints the best of N runs
of `from_json` (text in, document out) with the MB/s of JSON read, and the
peak resident memory that one `from_json` adds (the new document included)
as a multiple of the text's size, from /proc/self/status after resetting the
peak through /proc/self/clear_refs.
"""
import gc
import time

import _velmox

from benchlib import drawing_bench_args


def status_bytes(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    return 0


def main():
    args, path = drawing_bench_args("velmox-json-bench-")

    doc = _velmox.read(str(path))
    text = doc.to_json()
    entities = sum(len(doc.models[i]["entities"]) for i in range(len(doc.models)))
    del doc
    gc.collect()

    best = None
    for _ in range(args.repeat):
        start = time.perf_counter()
        back = _velmox.Document.from_json(text)
        took = time.perf_counter() - start
        best = took if best is None or took < best else best
        del back

    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    before = status_bytes("VmRSS")
    back = _velmox.Document.from_json(text)
    peak = status_bytes("VmHWM") - before
    assert back.to_json() == text

    mb = len(text) / 1e6
    print(f"drawing      {path.stat().st_size / 1e6:8.1f} MB DXF, {entities} entities")
    print(f"JSON text    {mb:8.1f} MB")
    print(f"from_json    {best:8.3f} s  {mb / best:8.1f} MB/s of JSON")
    print(f"peak memory  {peak / 1e6:8.1f} MB  {peak / len(text):8.2f} x the text")


if __name__ == "__main__":
    main()
