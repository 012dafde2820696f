#!/usr/bin/env python3
"""read_citygml throughput and peak memory beside lxml.etree.fromstring.

Usage: PYTHONPATH=build/python /usr/bin/python3 bench/read_citygml.py [--mb 100] [--repeat 3]

Builds a large CityGML file in memory by repeating the city objects of a
corpus file with fresh gml:id values (references renamed alike) until it
holds at least --mb megabytes, then times, on the same bytes, a
read_citygml (parse and structural validation) and lxml's fromstring (tree
only). Each measurement runs in a fresh process, so its peak resident size
minus the size before the call is the memory that the call needed. The
largest UTF-8 corpus files are measured the same way.
"""
import argparse
import json
import pathlib
import re
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent / ".." / "shared" / "testdata" / "citygml"
SOURCE = ROOT / "buildings" / "plateau_64413325_bldg_6697_op.gml"

CHILD = r"""
import json, resource, sys, time
data = open(sys.argv[1], "rb").read()
which = sys.argv[2]
if which == "velmox":
    import _velmox
    call = lambda: _velmox.read_citygml(data)
else:
    from lxml import etree
    parser = etree.XMLParser(huge_tree=True)
    call = lambda: etree.fromstring(data, parser)
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
best = None
for _ in range(int(sys.argv[3])):
    start = time.perf_counter()
    tree = call()
    seconds = time.perf_counter() - start
    best = seconds if best is None else min(best, seconds)
    del tree
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(json.dumps({"seconds": best, "extra_kib": peak - before}))
"""


def build_large(megabytes):
    text = SOURCE.read_bytes().decode("utf-8-sig")
    start = text.index("<core:cityObjectMember")
    end = text.rindex("</core:cityObjectMember>") + len("</core:cityObjectMember>")
    members, head, tail = text[start:end], text[:start], text[end:]
    parts = [head]
    size = len(head) + len(tail)
    copy = 0
    while size < megabytes * 1_000_000:
        fresh = re.sub(r'gml:id="([^"]+)"', lambda m: f'gml:id="{m.group(1)}_{copy}"', members)
        fresh = re.sub(r'xlink:href="#([^"]+)"', lambda m: f'xlink:href="#{m.group(1)}_{copy}"', fresh)
        parts.append(fresh)
        size += len(fresh)
        copy += 1
    parts.append(tail)
    return "".join(parts).encode()


def measure(path, which, repeat):
    out = subprocess.run([sys.executable, "-c", CHILD, str(path), which, str(repeat)], check=True,
                         capture_output=True, text=True).stdout
    return json.loads(out)


def report(name, path, repeat):
    size = path.stat().st_size
    ours = measure(path, "velmox", repeat)
    theirs = measure(path, "lxml", repeat)
    mb = size / 1e6
    print(f"{name:48s} {mb:8.2f} MB  read_citygml {mb / ours['seconds']:7.1f} MB/s "
          f"peak +{ours['extra_kib'] / 1024:7.1f} MiB ({ours['extra_kib'] * 1024 / size:4.2f}x)   "
          f"lxml {mb / theirs['seconds']:7.1f} MB/s peak +{theirs['extra_kib'] / 1024:7.1f} MiB "
          f"({theirs['extra_kib'] * 1024 / size:4.2f}x)   speed ratio {theirs['seconds'] / ours['seconds']:4.2f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mb", type=int, default=100)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as d:
        large = pathlib.Path(d) / "large.gml"
        large.write_bytes(build_large(args.mb))
        report(f"repeated {SOURCE.name}", large, args.repeat)
    corpus = sorted((p for p in ROOT.rglob("*.gml") if b"ISO-8859" not in p.read_bytes()[:200]),
                    key=lambda p: p.stat().st_size, reverse=True)
    for path in corpus[:3]:
        report(path.name, path, max(args.repeat, 20))


if __name__ == "__main__":
    main()
