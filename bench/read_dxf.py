#!/usr/bin/env python3
"""Times whole DXF reads of a large generated drawing, ASCII and binary.

For each file, a fresh interpreter reads the bytes, then times
`_velmox.read` and `Document.to_json`, and reports MB/s and the peak
resident memory (which includes the input bytes). ezdxf's `readfile` is
timed on the same files, each in its own interpreter, for a ratio.

A second read in the same interpreter, with the C library told to keep
freed memory, shows the read without the cost of first touching fresh
pages; on virtual machines where a page fault is expensive the first read
is bound by that cost.

    PYTHONPATH=build/python /usr/bin/python3 bench/read_dxf.py [--dir DIR] [--mb 100] [--mix basic|full] [--no-ezdxf]

--mix full adds multi-line texts, inserts with attributes, hatches and
splines to the drawing (see gen_dxf.py); its files get their own directory.
"""
import argparse
import json
import os
import pathlib
import subprocess
import sys

from benchlib import CHILD_HEAD, gen_dxf

VELMOX_CHILD = CHILD_HEAD + r"""
import _velmox
data = open(sys.argv[1], "rb").read()
t0 = time.perf_counter()
doc = _velmox.read(data)
t1 = time.perf_counter()
peak_read = hwm()
text = doc.to_json()
t2 = time.perf_counter()
json_bytes = len(text)
del doc, text
t3 = time.perf_counter()
doc = _velmox.read(data)
t4 = time.perf_counter()
print(json.dumps({"read": t1 - t0, "json": t2 - t1, "peak_read": peak_read, "peak_json": hwm(), "again": t4 - t3,
                  "entities": sum(len(m["entities"]) for m in doc.models), "json_bytes": json_bytes}))
"""

EZDXF_CHILD = CHILD_HEAD + r"""
import ezdxf
t0 = time.perf_counter()
doc = ezdxf.readfile(sys.argv[1])
t1 = time.perf_counter()
print(json.dumps({"read": t1 - t0, "peak": hwm(), "entities": len(doc.modelspace())}))
"""


def child(code, path, keep_freed_memory=False):
    env = dict(os.environ)
    if keep_freed_memory:
        env["GLIBC_TUNABLES"] = "glibc.malloc.mmap_threshold=4294967295:glibc.malloc.trim_threshold=18446744073709551615"
    out = subprocess.run([sys.executable, "-c", code, str(path)], check=True, capture_output=True, text=True, env=env)
    return json.loads(out.stdout)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--dir", default="/tmp/velmox-dxf-bench")
    ap.add_argument("--mb", type=float, default=100.0)
    ap.add_argument("--mix", choices=("basic", "full"), default="basic")
    ap.add_argument("--no-ezdxf", action="store_true")
    args = ap.parse_args()
    d = pathlib.Path(args.dir)
    if args.mix != "basic":
        d = d / args.mix
    files = [d / "bench_ascii.dxf", d / "bench_binary.dxf"]
    if not all(f.is_file() for f in files):
        gen_dxf(d, args.mb, "--mix", args.mix)

    for f in files:
        size = f.stat().st_size
        mb = size / 1e6
        r = child(VELMOX_CHILD, f)
        print(f"{f.name}: {mb:.1f} MB, {r['entities']} entities")
        print(f"  velmox read     {r['read']:7.2f} s  {mb / r['read']:7.1f} MB/s  peak {r['peak_read'] / 1e6:7.0f} MB"
              f" ({r['peak_read'] / size:.1f}x file)")
        print(f"  velmox to_json  {r['json']:7.2f} s  {r['json_bytes'] / 1e6 / r['json']:7.1f} MB/s of JSON"
              f"  peak {r['peak_json'] / 1e6:7.0f} MB")
        w = child(VELMOX_CHILD, f, keep_freed_memory=True)
        print(f"  velmox read, memory already touched {w['again']:7.2f} s  {mb / w['again']:7.1f} MB/s")
        if not args.no_ezdxf:
            e = child(EZDXF_CHILD, f)
            print(f"  ezdxf readfile  {e['read']:7.2f} s  {mb / e['read']:7.1f} MB/s  peak {e['peak'] / 1e6:7.0f} MB"
                  f"  ({e['entities']} entities; velmox read is {e['read'] / r['read']:.1f}x faster)")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
