#!/usr/bin/env python3
"""Times whole DWG reads over the sample corpus, per version.

Speed: one interpreter per version reads every DWG file of that version
(bytes already in memory) with `_velmox.read`, over and over, until the
version has had its share of the total time (--seconds, at least 10 s
overall); MB/s is input bytes over time.

Memory: a fresh interpreter per file loads the bytes, resets its peak
resident size (/proc/self/clear_refs, "5"), reads once, and reports how far
the peak rose above the resident size before the read; that rise, against
the file size, is the figure to compare with 4x. The first read in a process
also pays about 2 MB of one-off set-up, which swamps small files; the
"warm" columns read another small corpus file first.

Large drawings (--bench, the DWG files of ../shared/bench): a fresh
interpreter per file times its first read (what a user converting one file
pays: fresh memory faulted in, first-touch set-up), its peak rise over the
file size, then three more reads in the same process (warm, the best), each
in wall and CPU seconds.

    PYTHONPATH=build/python /usr/bin/python3 bench/read_dwg.py [--corpus DIR] [--bench DIR] [--seconds 12]
"""
import argparse
import json
import pathlib
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent

SPEED_CHILD = r"""
import json, sys, time
import _velmox
datas = [open(p, "rb").read() for p in sys.argv[2:]]
budget = float(sys.argv[1])
total = sum(len(d) for d in datas)
rounds, t0 = 0, time.perf_counter()
while True:
    for d in datas:
        _velmox.read(d)
    rounds += 1
    elapsed = time.perf_counter() - t0
    if elapsed >= budget:
        break
print(json.dumps({"rounds": rounds, "seconds": elapsed, "bytes": total * rounds}))
"""

# Both memory children: the reader, the file's bytes, the process status.
CHILD_START = r"""
import json, sys, time
import _velmox
def status(key):
    for line in open("/proc/self/status"):
        if line.startswith(key):
            return int(line.split()[1]) * 1024
data = open(sys.argv[1], "rb").read()
"""

MEMORY_CHILD = CHILD_START + r"""
if len(sys.argv) > 2:
    _velmox.read(open(sys.argv[2], "rb").read())  # warm-up on another file: one-off set-up costs
before = status("VmRSS:")
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
doc = _velmox.read(data)
peak = status("VmHWM:")
print(json.dumps({"size": len(data), "rise": max(0, peak - before)}))
"""


FIRST_CHILD = CHILD_START + r"""
before = status("VmRSS:")
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
t0, c0 = time.perf_counter(), time.process_time()
doc = _velmox.read(data)
first, first_cpu = time.perf_counter() - t0, time.process_time() - c0
peak = status("VmHWM:")
del doc
warm = []
for _ in range(3):
    t0, c0 = time.perf_counter(), time.process_time()
    doc = _velmox.read(data)
    warm.append((time.perf_counter() - t0, time.process_time() - c0))
    del doc
best = min(warm)
print(json.dumps({"size": len(data), "first": first, "first_cpu": first_cpu, "warm": best[0], "warm_cpu": best[1],
                  "rise": max(0, peak - before)}))
"""


def run(code, *args):
    out = subprocess.run([sys.executable, "-c", code, *map(str, args)], check=True, capture_output=True, text=True)
    return json.loads(out.stdout)


def ratios(mem):
    return max(m["rise"] / m["size"] for m in mem), sum(m["rise"] for m in mem) / sum(m["size"] for m in mem)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--corpus", default=str(HERE.parent.parent / "shared" / "testdata" / "dwg"))
    ap.add_argument("--seconds", type=float, default=12.0, help="total timed seconds over all versions")
    ap.add_argument("--bench", default=str(HERE.parent.parent / "shared" / "bench"),
                    help="folder of large drawings read first in a fresh process ('' to skip)")
    args = ap.parse_args()
    if args.bench:
        big = sorted(pathlib.Path(args.bench).glob("*.dwg"))
        if not big:
            sys.exit(f"no DWG drawings under {args.bench}")
        print("first read in a fresh process, then the best of three warm reads (wall and CPU seconds);")
        print("peak rise / file size")
        print(f"{'file':18} {'MB':>7} {'first s':>8} {'cpu s':>7} {'MB/s':>7} {'warm s':>8} {'cpu s':>7} {'MB/s':>7} "
              f"{'peak':>6}")
        for f in big:
            r = run(FIRST_CHILD, f)
            mb = r["size"] / 1e6
            print(f"{f.name:18} {mb:7.1f} {r['first']:8.3f} {r['first_cpu']:7.3f} {mb / r['first']:7.1f} "
                  f"{r['warm']:8.3f} {r['warm_cpu']:7.3f} {mb / r['warm']:7.1f} {r['rise'] / r['size']:5.1f}x")
        print()
    corpus = pathlib.Path(args.corpus)
    versions = sorted(p for p in corpus.iterdir() if p.is_dir())
    if not versions:
        sys.exit(f"no DWG corpus under {corpus}")
    share = max(args.seconds, 10.0) / len(versions)
    every = sorted(corpus.rglob("*.dwg"), key=lambda p: p.stat().st_size)
    smallest, second = every[0], every[1]
    print("peak rise / file size: cold (max, all files), warm (max, all files)")
    print(f"{'version':8} {'files':>5} {'KB':>7} {'rounds':>7} {'MB/s':>8} {'cold max':>9} {'all':>8} {'warm max':>9} {'all':>8}")
    all_bytes = all_seconds = 0.0
    for v in versions:
        files = sorted(v.glob("*.dwg"))
        speed = run(SPEED_CHILD, share, *files)
        mem = [run(MEMORY_CHILD, f) for f in files]
        warm = [run(MEMORY_CHILD, f, smallest if f != smallest else second) for f in files]
        worst, total = ratios(mem)
        warm_worst, warm_total = ratios(warm)
        size = sum(m["size"] for m in mem)
        mbps = speed["bytes"] / speed["seconds"] / 1e6
        all_bytes += speed["bytes"]
        all_seconds += speed["seconds"]
        print(f"{v.name:8} {len(files):5} {size / 1024:7.0f} {speed['rounds']:7} {mbps:8.1f} "
              f"{worst:8.1f}x {total:7.1f}x {warm_worst:8.1f}x {warm_total:7.1f}x")
    print(f"all: {all_bytes / all_seconds / 1e6:.1f} MB/s over {all_seconds:.1f} s")


if __name__ == "__main__":
    main()
