#!/usr/bin/env python3
"""One table of the DXF pipeline's speed and memory, with the peers.

Generates the drawings (bench/gen_dxf.py: ASCII and binary R2000, 10 MB and
100 MB) once, then times, each in a fresh interpreter and as the median of
--runs runs with the page cache warm:

  read(path)          ASCII and binary, whole process
  to_json             MB/s of JSON text
  Document.from_json  MB/s of JSON text, first call
  to_svg              MB/s of SVG text (model 0)
  to_dxf("r2018")     MB/s of DXF text

and, where installed, the peers on the same files: GDAL's `ogrinfo -ro -so
-noextent FILE entities` (one pass over the file) and ezdxf's readfile (on
the 10 MB drawing only). Peak memory is the peak resident size of the child
process, the input bytes included. The note gives the rate by the CPU time
(user + system) of the operation as well: on a shared machine it moves far
less than the wall clock.

    PYTHONPATH=build/python /usr/bin/python3 bench/dxf_table.py [--dir DIR] [--runs 5] [--sizes 10,100]
"""
import argparse
import json
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import time

from benchlib import CHILD_HEAD, gen_dxf

CHILD = CHILD_HEAD + r"""
import resource
import _velmox
def cpu():
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime
what, path = sys.argv[1], sys.argv[2]
out = {}
if what == "read":
    c = cpu(); t = time.perf_counter(); doc = _velmox.read(path); out["s"] = time.perf_counter() - t; out["cpu"] = cpu() - c
    out["bytes"] = __import__("os").path.getsize(path)
else:
    doc = _velmox.read(path)
    if what == "to_json":
        c = cpu(); t = time.perf_counter(); text = doc.to_json(); out["s"] = time.perf_counter() - t; out["cpu"] = cpu() - c; out["bytes"] = len(text)
    elif what == "from_json":
        text = doc.to_json(); del doc
        c = cpu(); t = time.perf_counter(); _velmox.Document.from_json(text); out["s"] = time.perf_counter() - t; out["cpu"] = cpu() - c
        out["bytes"] = len(text)
    elif what == "to_svg":
        c = cpu(); t = time.perf_counter(); text = doc.to_svg(model=0); out["s"] = time.perf_counter() - t; out["cpu"] = cpu() - c; out["bytes"] = len(text)
    elif what == "to_dxf":
        c = cpu(); t = time.perf_counter(); text = doc.to_dxf("r2018"); out["s"] = time.perf_counter() - t; out["cpu"] = cpu() - c; out["bytes"] = len(text)
out["peak"] = hwm()
print(json.dumps(out))
"""

EZDXF = CHILD_HEAD + r"""
import ezdxf
t = time.perf_counter(); ezdxf.readfile(sys.argv[1]); s = time.perf_counter() - t
print(json.dumps({"s": s, "peak": hwm()}))
"""


def run_child(code, *args):
    out = subprocess.run([sys.executable, "-c", code, *map(str, args)], check=True, capture_output=True, text=True)
    return json.loads(out.stdout)


def median_of(runs, f):
    results = [f() for _ in range(runs)]
    return {k: statistics.median(r[k] for r in results) for k in results[0]}


def ogrinfo(path):
    t = time.perf_counter()
    run = subprocess.run(["/usr/bin/time", "-f", "%M", "ogrinfo", "-ro", "-so", "-noextent", str(path), "entities"],
                         capture_output=True, text=True)
    s = time.perf_counter() - t
    if run.returncode != 0:
        raise RuntimeError(run.stderr)
    return {"s": s, "peak": int(run.stderr.strip().splitlines()[-1]) * 1024}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--dir", default="/tmp/velmox-dxf-table")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--sizes", default="10,100")
    args = ap.parse_args()
    rows = []
    for mb in [int(x) for x in args.sizes.split(",")]:
        d = pathlib.Path(args.dir) / f"{mb}mb"
        files = {"ascii": d / "bench_ascii.dxf", "binary": d / "bench_binary.dxf"}
        if not all(f.is_file() for f in files.values()):
            gen_dxf(d, mb, quiet=True)
        ours = {}
        for kind, f in files.items():
            size = f.stat().st_size
            r = median_of(args.runs, lambda: run_child(CHILD, "read", f))
            ours[kind] = r
            rows.append((f"{mb} MB {kind}", "read(path)", size / 1e6 / r["s"], r["peak"] / 1e6, r["peak"] / size,
                         f"CPU {size / 1e6 / r['cpu']:.1f} MB/s"))
        ascii_file = files["ascii"]
        size = ascii_file.stat().st_size
        for what in ("to_json", "from_json", "to_svg", "to_dxf"):
            r = median_of(args.runs, lambda: run_child(CHILD, what, ascii_file))
            rows.append((f"{mb} MB ascii", what, r["bytes"] / 1e6 / r["s"], r["peak"] / 1e6, r["peak"] / size,
                         f"{r['bytes'] / 1e6:.0f} MB out; CPU {r['bytes'] / 1e6 / r['cpu']:.1f} MB/s"))
        if shutil.which("ogrinfo"):
            g = median_of(args.runs, lambda: ogrinfo(ascii_file))
            ratio = g["s"] / ours["ascii"]["s"]
            rows.append((f"{mb} MB ascii", "ogrinfo (GDAL)", size / 1e6 / g["s"], g["peak"] / 1e6, g["peak"] / size,
                         f"read(path) is {ratio:.1f}x faster"))
        if mb <= 10:
            try:
                e = median_of(max(1, args.runs // 2), lambda: run_child(EZDXF, ascii_file))
                ratio = e["s"] / ours["ascii"]["s"]
                rows.append((f"{mb} MB ascii", "ezdxf.readfile", size / 1e6 / e["s"], e["peak"] / 1e6,
                             e["peak"] / size, f"read(path) is {ratio:.1f}x faster"))
            except subprocess.CalledProcessError:
                pass
    print(f"{'drawing':<14} {'what':<16} {'MB/s':>8} {'peak MB':>8} {'peak/file':>9}  note")
    for name, what, rate, peak, ratio, note in rows:
        print(f"{name:<14} {what:<16} {rate:8.1f} {peak:8.0f} {ratio:9.2f}  {note}")
    print(f"({os.cpu_count()} cores; median of {args.runs} runs; MB/s of input for reads, of output for writers)")


if __name__ == "__main__":
    main()
