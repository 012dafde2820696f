#!/usr/bin/env python3
"""Times whole DGN V8 reads over every V8 file of the sample corpus.

Each file is read in a fresh interpreter: the bytes are loaded and the first
read is timed on its own (wall clock: what a user converting one file waits
for, fresh memory included), then `_velmox.read` runs until it has used about half a second of
processor time, and the mean processor time per read gives MB/s of input
(processor time, so that other work on a shared machine does not count; the
wall-clock time per read is printed beside it). Peak memory is the growth of the
resident high-water mark over the first read (VmHWM after it minus VmHWM
before it; it includes the document and the module's first-use tables). The inflated size of each file (every element page
from byte 16, every model header and model index stream from byte 0) is
measured independently with olefile and Python's zlib, so that memory can be
given as a multiple of it.

    PYTHONPATH=build/python /usr/bin/python3 bench/read_dgn_v8.py [--dir DIR]

`make_large(dxf, out, times)` writes a large V8 file for bench/table.py:
the model of a DXF drawing of bench/gen_dxf.py, its entities repeated
`times` times, written by `Document.to_dgn` onto a corpus seed
(`--make OUT --from DXF --times N` does it from the command line).

Inflation alone (MB/s of output) is `bench/dgn_v8_bench` (BM_InflateOnly),
built with -DVELMOX_BENCH=ON.
"""
import argparse
import json
import pathlib
import subprocess
import sys
import zlib

import olefile

from benchlib import CHILD_HEAD

HERE = pathlib.Path(__file__).resolve().parent

CHILD = CHILD_HEAD + r"""
import _velmox
data = open(sys.argv[1], "rb").read()
before = hwm()
t0 = time.perf_counter()
doc = _velmox.read(data)
first = time.perf_counter() - t0
peak = hwm() - before
entities = sum(len(m["entities"]) for m in doc.models)
del doc
n = 0
t0 = time.perf_counter()
c0 = time.process_time()
while True:
    _velmox.read(data)
    n += 1
    if time.process_time() - c0 > 0.5:
        break
wall = (time.perf_counter() - t0) / n
cpu = (time.process_time() - c0) / n
print(json.dumps({"first": first, "read": cpu, "wall": wall, "reads": n, "peak": peak, "entities": entities}))
"""


def inflated_size(path):
    ole = olefile.OleFileIO(str(path))
    total = 0
    for entry in ole.listdir(streams=True, storages=False):
        name = "/".join(entry)
        if name.startswith("."):
            continue
        page = "/$" in name
        if not (page or name.endswith("Dgn~Mh") or name.endswith("Dgn~Mix")):
            continue
        data = ole.openstream(entry).read()
        data = data[16:] if page else data
        if data:
            try:
                total += len(zlib.decompressobj().decompress(data))
            except zlib.error:
                pass
    return total


def make_large(dxf, out, times):
    """The largest model of `dxf` repeated `times` times, written by to_dgn."""
    import _velmox
    seed = HERE.parent.parent / "shared" / "testdata" / "dgn" / "v8" / "msp_2dMetricGeneral.dgn"
    doc = json.loads(_velmox.read(pathlib.Path(dxf).read_bytes()).to_json())
    model = max(doc["models"], key=lambda m: len(m["entities"]))
    # The seed's palette has no RGB colours and ids repeat: colours by layer
    # (layers in the seed's first colours) and no ids.
    for e in model["entities"]:
        e["color"] = {"type": "by_layer"}
        e["id"] = None
    for i, layer in enumerate(doc["layers"]):
        layer["color"] = {"type": "aci", "index": i % 7 + 1}
    model["entities"] *= times
    doc["models"] = [model]
    data = _velmox.Document.from_json(json.dumps(doc)).to_dgn(seed.read_bytes(), json.dumps({"clear_seed_model": True}))
    pathlib.Path(out).write_bytes(data)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", default=str(HERE.parent.parent / "shared" / "testdata" / "dgn" / "v8"))
    ap.add_argument("--make", help="write a large V8 file here (with --from and --times) and stop")
    ap.add_argument("--from", dest="source", help="the DXF drawing of --make")
    ap.add_argument("--times", type=int, default=10, help="how many times --make repeats its entities")
    args = ap.parse_args()
    if args.make:
        make_large(args.source, args.make, args.times)
        return
    files = sorted(p for p in pathlib.Path(args.dir).iterdir() if p.suffix in (".dgn", ".cel"))
    total_bytes = total_time = total_first = 0.0
    print(f"{'file':42} {'KB':>7} {'inflated KB':>11} {'first ms':>8} {'ms/read':>8} {'wall ms':>8} {'MB/s':>7} "
          f"{'peak KB':>8} {'peak/infl':>9} {'entities':>8}")
    for path in files:
        out = subprocess.run([sys.executable, "-c", CHILD, str(path)], capture_output=True, text=True, check=True)
        r = json.loads(out.stdout)
        size = path.stat().st_size
        infl = inflated_size(path)
        total_bytes += size
        total_time += r["read"]
        total_first += r["first"]
        print(f"{path.name:42} {size / 1024:7.1f} {infl / 1024:11.1f} {r['first'] * 1e3:8.3f} {r['read'] * 1e3:8.3f} {r['wall'] * 1e3:8.3f} "
              f"{size / r['read'] / 1e6:7.1f} {r['peak'] / 1024:8.0f} {r['peak'] / max(infl, 1):9.2f} {r['entities']:8}")
    print(f"all files: {total_bytes / 1024:.0f} KB in {total_time * 1e3:.2f} ms per warm pass, "
          f"{total_bytes / total_time / 1e6:.1f} MB/s of input; first reads in fresh processes "
          f"{total_first * 1e3:.2f} ms, {total_bytes / total_first / 1e6:.1f} MB/s")


if __name__ == "__main__":
    main()
