#!/usr/bin/env python3
"""Times a whole read of every sample file and prints MB/s per format.

Usage: PYTHONPATH=build/python /usr/bin/python3 bench/read_corpus.py [--repeat N] [--detect]

Each file is read from its path with _velmox.read (file intake, recognition
and the reader); the best of N runs counts. Files whose read fails are
counted apart, with the exception class, so a reader that is not built yet
shows up as failures rather than as speed.
"""
import argparse
import collections
import csv
import pathlib
import time

import _velmox

ROOT = pathlib.Path(__file__).resolve().parent.parent / ".." / "shared" / "testdata"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--detect", action="store_true", help="time detect() on the bytes instead of read()")
    args = parser.parse_args()

    rows = list(csv.DictReader(open(ROOT / "MANIFEST.tsv", newline=""), delimiter="\t"))
    totals = collections.defaultdict(lambda: [0, 0.0, 0, collections.Counter()])  # bytes, seconds, ok, failures
    for row in rows:
        path = ROOT / row["local_path"]
        group = row["local_path"].split("/")[0]
        data = path.read_bytes() if args.detect else None
        best = None
        failure = None
        for _ in range(args.repeat):
            start = time.perf_counter()
            try:
                if args.detect:
                    _velmox.detect(data)
                else:
                    _velmox.read(path)
            except Exception as e:  # noqa: BLE001 - reported per class below
                failure = type(e).__name__
            elapsed = time.perf_counter() - start
            best = elapsed if best is None else min(best, elapsed)
        entry = totals[group]
        if failure is None:
            entry[0] += path.stat().st_size
            entry[1] += best
            entry[2] += 1
        else:
            entry[3][failure] += 1

    print(f"{'format':8} {'files':>5} {'MB':>8} {'MB/s':>9}  failures")
    for group in sorted(totals):
        size, seconds, ok, failures = totals[group]
        rate = size / seconds / 1e6 if seconds > 0 else 0.0
        fail = ", ".join(f"{k} x{v}" for k, v in sorted(failures.items())) or "-"
        print(f"{group:8} {ok:5} {size / 1e6:8.2f} {rate:9.1f}  {fail}")


if __name__ == "__main__":
    main()
