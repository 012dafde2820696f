#!/usr/bin/env python3
"""Times whole DGN V7 reads of a large file written by GDAL.

The file is made here: generated GeoJSON (lines, line strings, polygons and
points) is converted with `ogr2ogr -f DGN` (at least --mb megabytes of DGN).
A fresh interpreter reads the bytes and times `_velmox.read` (MB/s, peak
resident memory including the input bytes); `ogrinfo -ro -al -q` reads the
same file in its own process for the ratio (wall time, peak RSS).

    PYTHONPATH=build/python /usr/bin/python3 bench/read_dgn_v7.py [--dir DIR] [--mb 50]
"""
import argparse
import json
import os
import pathlib
import random
import subprocess
import sys
import time

from benchlib import CHILD_HEAD

VELMOX_CHILD = CHILD_HEAD + r"""
import _velmox
data = open(sys.argv[1], "rb").read()
best = None
for _ in range(3):
    t0 = time.perf_counter()
    doc = _velmox.read(data)
    took = time.perf_counter() - t0
    best = took if best is None or took < best else best
    del doc
peak = hwm()
doc = _velmox.read(data)
print(json.dumps({"read": best, "peak": peak, "entities": len(doc.models[0]["entities"])}))
"""


def write_geojson(path, features):
    rnd = random.Random(7)
    with open(path, "w") as f:
        f.write('{"type":"FeatureCollection","features":[\n')
        for i in range(features):
            # GDAL's seed file keeps 3600000 UOR per master unit: stay well
            # inside the 32-bit design plane.
            x, y = rnd.uniform(-400, 400), rnd.uniform(-400, 400)
            k = i % 4
            if k == 0:
                g = {"type": "LineString", "coordinates": [[x, y], [x + rnd.uniform(1, 10), y + rnd.uniform(1, 10)]]}
            elif k == 1:
                pts = [[x + j * 0.5, y + rnd.uniform(-5, 5)] for j in range(60)]
                g = {"type": "LineString", "coordinates": pts}
            elif k == 2:
                ring = [[x, y], [x + 2, y], [x + 2.5, y + 1.5], [x + 1, y + 3], [x - 0.5, y + 1.2], [x, y]]
                g = {"type": "Polygon", "coordinates": [ring]}
            else:
                g = {"type": "Point", "coordinates": [x, y]}
            f.write(("," if i else "") + json.dumps({"type": "Feature", "properties": {}, "geometry": g}) + "\n")
        f.write("]}\n")


def make_dgn(folder, mb):
    dgn = folder / "bench_v7.dgn"
    if dgn.is_file() and dgn.stat().st_size >= mb * 1e6:
        return dgn
    folder.mkdir(parents=True, exist_ok=True)
    # About 150 bytes of DGN per feature on average in this mix.
    features = int(mb * 1e6 / 150) + 1000
    src = folder / "bench_v7.geojson"
    write_geojson(src, features)
    if dgn.exists():
        dgn.unlink()
    subprocess.run(["ogr2ogr", "-f", "DGN", str(dgn), str(src)], check=True)
    src.unlink()
    return dgn


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--dir", default="/tmp/velmox-dgn-bench")
    ap.add_argument("--mb", type=float, default=50.0)
    args = ap.parse_args()
    dgn = make_dgn(pathlib.Path(args.dir), args.mb)
    size = dgn.stat().st_size
    mb = size / 1e6

    out = subprocess.run([sys.executable, "-c", VELMOX_CHILD, str(dgn)], check=True, capture_output=True, text=True,
                         env=dict(os.environ))
    r = json.loads(out.stdout)
    print(f"{dgn.name}: {mb:.1f} MB, {r['entities']} entities")
    print(f"  velmox read          {r['read']:7.3f} s  {mb / r['read']:8.1f} MB/s  peak {r['peak'] / 1e6:6.0f} MB"
          f" ({r['peak'] / size:.1f}x file, input bytes included)")

    # ogrinfo in its own process under /usr/bin/time: wall time and peak RSS.
    t0 = time.perf_counter()
    res = subprocess.run(["/usr/bin/time", "-f", "%M", "ogrinfo", "-ro", "-al", "-q", str(dgn)], check=True,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    took = time.perf_counter() - t0
    peak = int(res.stderr.strip().splitlines()[-1]) * 1024
    print(f"  ogrinfo -ro -al -q   {took:7.3f} s  {mb / took:8.1f} MB/s  peak {peak / 1e6:6.0f} MB"
          f"  (velmox read is {took / r['read']:.1f}x faster)")


if __name__ == "__main__":
    main()
