#!/usr/bin/env python3
"""Times Document.to_citygml_with_report of the large generated drawing.

Usage: PYTHONPATH=build/python /usr/bin/python3 bench/to_citygml.py [--mb 100] [--repeat 3]

The drawing is made by bench/gen_dxf.py (lines, circles, arcs, lightweight
polylines and texts on 100 layers) and read once. Arcs and texts have no
geometry mapping, so the export runs with metadata_only=True (to_citygml
itself refuses such a drawing). MB/s is the size of the CityGML written
per second, best of N runs; peak memory is the process's peak resident set
before and after the exports.

With the default limits the Python layer passes, the export of the 100 MB
drawing stops at "XML nodes" when its output is read back (every &quot;
in the entities' JSON metadata is one counted reference event); the script
then says so and measures a drawing of --fallback-mb instead.
"""
import argparse
import pathlib
import resource
import subprocess
import sys
import tempfile
import time

import _velmox


def peak_mb():
    """The peak resident set of this process image (VmHWM; unlike ru_maxrss
    it is not carried over from the parent into the fallback process)."""
    for line in pathlib.Path("/proc/self/status").read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) / 1024.0
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0


def load(mb):
    with tempfile.TemporaryDirectory() as tmp:
        gen = pathlib.Path(__file__).resolve().parent / "gen_dxf.py"
        subprocess.run([sys.executable, str(gen), tmp, "--mb", str(mb)], check=True, stdout=subprocess.DEVNULL)
        path = pathlib.Path(tmp) / "bench_ascii.dxf"
        dxf_mb = path.stat().st_size / 1e6
        doc = _velmox.read(str(path))
    print(doc, f"from {dxf_mb:.1f} MB of DXF")
    return doc


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mb", type=float, default=100.0)
    parser.add_argument("--fallback-mb", type=float, default=15.0)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    doc = load(args.mb)
    before = peak_mb()
    try:
        doc.to_citygml_with_report("EPSG:5254", 1, True)
    except _velmox.LimitExceededError as e:
        print(f"{args.mb:g} MB drawing: {e} (peak RSS {peak_mb():.0f} MB)")
        # A fresh process, so that the peak memory is that of the smaller export.
        subprocess.run([sys.executable, __file__, "--mb", str(args.fallback_mb), "--repeat", str(args.repeat)],
                       check=True)
        return
    best = None
    size = 0
    report = None
    for _ in range(args.repeat):
        start = time.perf_counter()
        out, report = doc.to_citygml_with_report("EPSG:5254", 1, True)
        elapsed = time.perf_counter() - start
        size = len(out)
        best = elapsed if best is None else min(best, elapsed)
        del out
    print(f"to_citygml  {size / 1e6:8.1f} MB  {best * 1e3:9.1f} ms  {size / 1e6 / best:7.1f} MB/s")
    print(f"entities {report['entities']}, geometry {report['geometry_entities']}, "
          f"metadata only {report['metadata_only_entities']}")
    print(f"peak RSS: {before:.0f} MB after reading, {peak_mb():.0f} MB after exporting")


if __name__ == "__main__":
    main()
