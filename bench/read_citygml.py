#!/usr/bin/env python3
"""CityGML reading and writing beside lxml: first call in a fresh process,
warm calls, peak memory.

Usage: PYTHONPATH=build/python /usr/bin/python3 bench/read_citygml.py [--mb 23] [--warm 3]

For each source file, a large CityGML file is built by repeating the city
objects of a corpus file with fresh gml:id values (references renamed
alike) until it holds at least --mb megabytes. Each step then runs in a
fresh process, on the same bytes: `read_citygml` (parse and structural
validation), `read` (to the document model), lxml's `etree.fromstring`,
`CityGmlDocument.to_gml`, lxml's `etree.tostring` of its tree, and
`Document.to_citygml` of the document read. The first call is what a user
converting one file waits for; the warm figure is the best of --warm more
calls. MB/s counts the input for reads and the output for writes; CPU is
the process time of the first call (steadier than wall time on a busy
machine); peak is the growth of the process's peak resident set over the
calls, against the input size.
"""
import argparse
import json
import pathlib
import re
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent / ".." / "shared" / "testdata" / "citygml"
SOURCES = ["buildings/plateau_64413325_bldg_6697_op.gml", "buildings/tumgis_Berlin_Moabit_1Bldg_v2.gml",
           "vegetation/plateau_tsukuba_54401008_veg_6697_op.gml", "buildings/libcitygml_b1_lod2_cs_w_sem.gml"]
STEPS = ["read_citygml", "read", "lxml.fromstring", "to_gml", "lxml.tostring", "to_citygml"]
MEMBER = re.compile(r"<((?:\w+:)?)cityObjectMember\b")

CHILD = r"""
import json, sys, time
def hwm():
    for line in open('/proc/self/status'):
        if line.startswith('VmHWM'):
            return int(line.split()[1])
data = open(sys.argv[1], 'rb').read()
step, warm = sys.argv[2], int(sys.argv[3])
if step.startswith('lxml'):
    from lxml import etree
    parser = etree.XMLParser(huge_tree=True)
    if step == 'lxml.fromstring':
        call = lambda: etree.fromstring(data, parser)
    else:
        tree = etree.fromstring(data, parser)
        call = lambda: etree.tostring(tree)
else:
    import _velmox
    if step == 'read_citygml':
        call = lambda: _velmox.read_citygml(data)
    elif step == 'read':
        call = lambda: _velmox.read(data)
    elif step == 'to_gml':
        doc = _velmox.read_citygml(data)
        call = lambda: doc.to_gml()
    else:
        doc = _velmox.read(data)
        call = lambda: doc.to_citygml('EPSG:6697')
before = hwm()
walls, cpus = [], []
for _ in range(1 + warm):
    wall, cpu = time.perf_counter(), time.process_time()
    out = call()
    walls.append(time.perf_counter() - wall)
    cpus.append(time.process_time() - cpu)
    size = len(out) if isinstance(out, bytes) else 0
    del out
print(json.dumps({'first': walls[0], 'first_cpu': cpus[0], 'warm': min(walls[1:]), 'kib': hwm() - before,
                  'out': size}))
"""


def build_large(source, megabytes):
    text = (ROOT / source).read_bytes().decode("utf-8-sig")
    first = MEMBER.search(text)
    close = f"</{first.group(1)}cityObjectMember>"
    start, end = first.start(), text.rindex(close) + len(close)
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


def measure(path, step, warm):
    run = subprocess.run([sys.executable, "-c", CHILD, str(path), step, str(warm)], capture_output=True, text=True)
    if run.returncode != 0:
        return {"error": (run.stderr.strip().splitlines() or ["?"])[-1]}
    return json.loads(run.stdout)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mb", type=int, default=23)
    parser.add_argument("--warm", type=int, default=3)
    args = parser.parse_args()
    print(f"{'source':34s} {'step':16s} {'first MB/s':>10s} {'CPU MB/s':>9s} {'warm MB/s':>10s} {'peak':>16s}")
    with tempfile.TemporaryDirectory() as d:
        for source in SOURCES:
            large = pathlib.Path(d) / "large.gml"
            large.write_bytes(build_large(source, args.mb))
            mb = large.stat().st_size / 1e6
            for step in STEPS:
                r = measure(large, step, args.warm)
                name = pathlib.Path(source).name[:34]
                if "error" in r:
                    print(f"{name:34s} {step:16s} {r['error'][:90]}")
                    continue
                basis = r["out"] / 1e6 if step in ("to_gml", "lxml.tostring", "to_citygml") else mb
                print(f"{name:34s} {step:16s} {basis / r['first']:10.1f} {basis / r['first_cpu']:9.1f} "
                      f"{basis / r['warm']:10.1f} {r['kib'] / 1024:7.1f} MiB {r['kib'] * 1024 / 1e6 / mb:5.2f}x")


if __name__ == "__main__":
    main()
