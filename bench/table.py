#!/usr/bin/env python3
"""Every reader and writer of _velmox in one Markdown table, with the peers.

Each measurement runs in a fresh interpreter (`table.py --child ...`): it
loads its input (bytes in memory, page cache warm), builds what the step
needs (a document to write, a JSON text), then times the first call in that
process (wall and CPU time), resets the peak resident size
(/proc/self/clear_refs) beforehand so that the rise of the peak over the
resident size before the call is the memory the call needed, and then times
--warm more calls in the same process (their median is the warm figure).
MB/s is input bytes for reads, output bytes for writers and the JSON text
for from_json.

The peers run in the same way and in the same run, where installed: GDAL's
`ogrinfo -ro -al -q` (whole process: wall, CPU and peak from wait4) and
GDAL's Python feature loop for DXF and DGN V7, ezdxf.readfile for DXF (on
the small drawing), lxml's etree.fromstring and tostring for CityGML.

Inputs are made once into a cache folder (--inputs, default
build/bench-inputs): DXF by bench/gen_dxf.py, DGN V7 by `ogr2ogr -f DGN`
from generated GeoJSON (bench/read_dgn_v7.py), CityGML by repeating the city
objects of each of four corpus files with fresh gml:ids (bench/read_citygml.py). The DWG
drawings are ../shared/bench/*.dwg, DGN V8 the corpus files, read one after
the other and summed.

    /usr/bin/python3 bench/table.py [--quick] [--only dxf,dwg,dgn7,dgn8,citygml,to_gml,
        to_citygml,to_dxf,to_svg,to_json,to_dgn,from_json] [--warm 5] [--inputs DIR]
        [--before DIR] [--hugetlb]

PYTHONPATH defaults to build/python of this checkout (as scripts/setup.sh
builds it). `--before DIR` measures every velmox row a second time with the
module built in DIR (another checkout's build/python), right after the first,
so that two builds are compared in one run. `--hugetlb` measures every velmox
row once more with glibc's own switch for a heap on huge pages
(GLIBC_TUNABLES=glibc.malloc.hugetlb=1). The machine may be shared: compare
rows of one run only.
"""
import argparse
import json
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
SHARED = ROOT.parent / "shared"
CORPUS = SHARED / "testdata"
GROUPS = ["dxf", "dwg", "dgn7", "dgn8", "citygml", "to_gml", "to_citygml", "to_dxf", "to_svg", "to_json", "to_dgn",
          "from_json"]
DGN_SEED = CORPUS / "dgn" / "v8" / "msp_2dMetricGeneral.dgn"


# ---- the child: one measurement in a fresh process ----

def _status(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key):
                return int(line.split()[1]) * 1024
    return 0


def _cpu():
    import resource
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime


def _lines_json(count):
    """A drawing of `count` lines in one model, as the document's JSON form."""
    def line(i):
        x, y = (i % 1000) * 3.0, (i // 1000) * 3.0
        return {"id": None, "layer": f"L{i % 20}", "color": {"type": "by_layer"}, "linetype": None,
                "lineweight": {"type": "by_layer"}, "visible": True, "attributes": [], "props": {},
                "kind": {"type": "line", "start": {"x": x, "y": y, "z": 0.0},
                         "end": {"x": x + 2.0, "y": y + 1.0, "z": 0.0}}}
    return json.dumps(_document([line(i) for i in range(count)], {}))


def _document(entities, props):
    return {"source": {"format": "dxf", "version": "AC1032", "application": None, "codepage": None},
            "units": {"unit": "unitless", "meters_per_unit": None}, "layers": [], "linetypes": [],
            "text_styles": [], "blocks": [], "props": props, "warnings": [],
            "models": [{"name": "Model", "id": None, "kind": "model", "is_3d": False, "entities": entities,
                        "props": {}}]}


def dense_lists_json(megabytes, grouped=False):
    """A document whose properties are long lists of small integers (two
    bytes of text per value), the densest JSON a property can hold: the
    document's own, or (grouped) those of an entity inside a group, in the
    writer's shape."""
    n = int(megabytes * 1e6 / 2 / 4)
    props = {f"list{k}": [(i * 7 + k) % 10 for i in range(n)] for k in range(4)}
    if not grouped:
        return json.dumps(_document([], props), separators=(",", ":"))

    def entity(kind, props):
        return {"id": None, "layer": "0", "color": {"type": "by_layer"}, "linetype": None,
                "lineweight": {"type": "by_layer"}, "visible": True, "kind": kind, "attributes": [], "props": props}
    point = entity({"type": "point", "position": {"x": 0.0, "y": 0.0, "z": 0.0}}, props)
    group = entity({"type": "group", "group_kind": "other", "name": None, "origin": None, "children": [point]}, {})
    return json.dumps(_document([group], {}), separators=(",", ":"))


def _prepare(step, paths):
    """(call, input bytes, whether the rate counts the output) for `step`."""
    def datas():
        return [pathlib.Path(p).read_bytes() for p in paths]

    if step in ("read", "read_citygml", "ezdxf", "gdal_loop", "lxml_fromstring"):
        data = datas()
        size = sum(len(d) for d in data)
        if step == "ezdxf":
            import ezdxf
            return (lambda: ezdxf.readfile(paths[0])), size, False
        if step == "gdal_loop":
            from osgeo import ogr
            ogr.UseExceptions()

            def loop():
                ds = ogr.Open(paths[0])
                n = 0
                for layer in ds:
                    for feature in layer:
                        feature.GetGeometryRef()
                        n += 1
                return n
            return loop, size, False
        if step == "lxml_fromstring":
            from lxml import etree
            parser = etree.XMLParser(huge_tree=True)
            return (lambda: etree.fromstring(data[0], parser)), size, False
        import _velmox
        fn = _velmox.read if step == "read" else _velmox.read_citygml
        return (lambda: [fn(d) for d in data]), size, False
    import _velmox
    if step == "to_gml":
        city = _velmox.read_citygml(datas()[0])
        # The geometry checks of the writer refuse some repeated real
        # objects; the structure is still checked.
        return (lambda: city.to_gml('{"geometry":false}')), 0, True
    if step == "to_gml_checked":
        city = _velmox.read_citygml(datas()[0])
        return city.to_gml, 0, True
    if step == "lxml_tostring":
        from lxml import etree
        tree = etree.fromstring(datas()[0], etree.XMLParser(huge_tree=True))
        return (lambda: etree.tostring(tree)), 0, True
    if step == "to_citygml":
        doc = _velmox.read(datas()[0])
        return (lambda: doc.to_citygml("EPSG:6697", 2)), 0, True
    if step in ("to_dxf", "to_svg", "to_json"):
        doc = _velmox.read(datas()[0])
        call = {"to_dxf": lambda: doc.to_dxf("r2018"), "to_svg": lambda: doc.to_svg(model=0),
                "to_json": doc.to_json}[step]
        return call, 0, True
    if step == "to_dgn":
        doc = _velmox.Document.from_json(_lines_json(int(paths[1])))
        seed = pathlib.Path(paths[0]).read_bytes()
        options = json.dumps({"clear_seed_model": True})
        return (lambda: doc.to_dgn(seed, options)), 0, True
    if step == "from_json":
        if paths[0].endswith(".json"):
            text = pathlib.Path(paths[0]).read_text()
        else:
            text = _velmox.read(datas()[0]).to_json()
        return (lambda: _velmox.Document.from_json(text)), len(text.encode()), False
    raise SystemExit(f"unknown step {step}")


def child(step, warm, paths):
    call, size, by_output = _prepare(step, paths)
    before = _status("VmRSS:")
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    c0, t0 = _cpu(), time.perf_counter()
    out = call()
    first, cpu = time.perf_counter() - t0, _cpu() - c0
    peak = _status("VmHWM:")
    if by_output:
        size = len(out)
    del out
    times = []
    for _ in range(warm):
        t0 = time.perf_counter()
        out = call()
        times.append(time.perf_counter() - t0)
        del out
    print(json.dumps({"size": size, "first": first, "cpu": cpu, "warm": statistics.median(times) if times else None,
                      "peak": max(peak, _status("VmHWM:")), "rise": max(0, peak - before)}))


# ---- the parent: inputs, processes, the table ----

def whole_process(argv, env):
    """Runs `argv` to its end: wall seconds, CPU seconds and peak RSS from wait4."""
    with tempfile.TemporaryFile() as err:
        t0 = time.perf_counter()
        p = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=err, env=env)
        _, status, usage = os.wait4(p.pid, 0)
        wall = time.perf_counter() - t0
        p.returncode = os.waitstatus_to_exitcode(status)
        if p.returncode != 0:
            err.seek(0)
            raise RuntimeError(f"{argv[0]} exited {p.returncode}: {err.read().decode(errors='replace')[-300:]}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss * 1024


def compared(ours, theirs):
    """Our first call's time beside a peer's, in words."""
    if ours <= theirs:
        return f"velmox first call {theirs / ours:.1f}x faster"
    return f"velmox first call {ours / theirs:.1f}x slower"


class Table:
    def __init__(self, args):
        self.args = args
        self.rows = []
        self.env = dict(os.environ)
        if "PYTHONPATH" not in self.env:
            self.env["PYTHONPATH"] = str(ROOT / "build" / "python")
        # Each velmox row is measured in these environments, in this order;
        # the first one's result is the row compared with the peers.
        self.variants = [("", self.env)]
        if args.hugetlb:
            self.variants.append((", hugetlb=1", dict(self.env, GLIBC_TUNABLES="glibc.malloc.hugetlb=1")))
        if args.before:
            before = dict(self.env, PYTHONPATH=str(pathlib.Path(args.before).resolve()))
            self.variants.append((", before", before))
            if args.hugetlb:
                self.variants.append((", before, hugetlb=1", dict(before, GLIBC_TUNABLES="glibc.malloc.hugetlb=1")))

    def measure(self, what, label, step, paths, input_size=None):
        """Times `step` in a fresh interpreter in each variant (velmox rows)
        or once (peers) and adds the rows; returns the first result or None."""
        variants = self.variants if label.startswith("velmox") else self.variants[:1]
        results = [self.measure_in(env, what, label + suffix, step, paths, input_size) for suffix, env in variants]
        return results[0]

    def measure_in(self, env, what, label, step, paths, input_size):
        argv = [sys.executable, str(HERE / "table.py"), "--child", step, str(self.args.warm), *map(str, paths)]
        run = subprocess.run(argv, capture_output=True, text=True, env=env)
        if run.returncode != 0:
            self.fail(what, label, run.stderr.strip().splitlines()[-1] if run.stderr.strip() else "failed")
            return None
        r = json.loads(run.stdout)
        base = input_size if input_size is not None else r["size"]
        self.rows.append({"what": what, "how": label, "mb": base / 1e6, "first": r["first"],
                          "rate": r["size"] / 1e6 / r["first"], "cpu_rate": r["size"] / 1e6 / max(r["cpu"], 1e-9),
                          "warm": r["size"] / 1e6 / r["warm"] if r["warm"] else None, "peak": r["peak"] / 1e6,
                          "ratio": r["rise"] / base if base else None, "note": ""})
        return r

    def process(self, what, label, argv, size, versus=None):
        """A peer's whole process; `versus` is our first call to compare with."""
        try:
            wall, cpu, peak = whole_process(argv, self.env)
        except (RuntimeError, OSError) as e:
            self.fail(what, label, str(e).splitlines()[0])
            return
        note = "whole process"
        if versus:
            note += "; " + compared(versus["first"], wall)
        self.rows.append({"what": what, "how": label, "mb": size / 1e6, "first": wall, "rate": size / 1e6 / wall,
                          "cpu_rate": size / 1e6 / max(cpu, 1e-9), "warm": None, "peak": peak / 1e6,
                          "ratio": None, "note": note})

    def versus(self, r, ours):
        """Notes on the peer's row (the last one added) how our first call compares."""
        if r and ours:
            self.rows[-1]["note"] = compared(ours["first"], r["first"])

    def fail(self, what, label, why):
        self.rows.append({"what": what, "how": label, "note": f"not measured: {why}"})

    def print(self):
        print("| what | how | MB | first s | first MB/s | CPU MB/s | warm MB/s | peak MB | rise/MB | note |")
        print("|---|---|---:|---:|---:|---:|---:|---:|---:|---|")
        for row in self.rows:
            if "first" not in row:
                print(f"| {row['what']} | {row['how']} | | | | | | | | {row['note']} |")
                continue
            warm = f"{row['warm']:.1f}" if row["warm"] else "-"
            ratio = f"{row['ratio']:.1f}x" if row["ratio"] is not None else "-"
            print(f"| {row['what']} | {row['how']} | {row['mb']:.1f} | {row['first']:.3f} | {row['rate']:.1f} | "
                  f"{row['cpu_rate']:.1f} | {warm} | {row['peak']:.0f} | {ratio} | {row['note']} |")


def dxf_inputs(folder, mb):
    d = folder / f"dxf-{mb}mb"
    files = d / "bench_ascii.dxf", d / "bench_binary.dxf"
    if not all(f.is_file() for f in files):
        subprocess.run([sys.executable, str(HERE / "gen_dxf.py"), str(d), "--mb", str(mb)], check=True,
                       stdout=subprocess.DEVNULL)
    return files


def dgn_v8_input(folder, env):
    """A V8 file of about 27 MB: the 10 MB DXF drawing's 48,000 entities ten
    times over, written by to_dgn (bench/read_dgn_v8.py)."""
    path = folder / "dgn-v8-to-dgn-x10.dgn"
    if not path.is_file():
        dxf = dxf_inputs(folder, 10)[0]
        subprocess.run([sys.executable, str(HERE / "read_dgn_v8.py"), "--make", str(path), "--from", str(dxf),
                        "--times", "10"], check=True, env=env)
    return path


def citygml_inputs(folder, mb):
    """One large file per source of bench/read_citygml.py (the first keeps
    its old name, so that earlier caches stay valid)."""
    sys.path.insert(0, str(HERE))
    import read_citygml
    paths = []
    for i, source in enumerate(read_citygml.SOURCES):
        stem = pathlib.Path(source).stem
        path = folder / (f"citygml-{mb}mb.gml" if i == 0 else f"citygml-{mb}mb-{stem}.gml")
        if not path.is_file():
            path.write_bytes(read_citygml.build_large(source, mb))
        paths.append((stem, path))
    return paths


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--only", default=",".join(GROUPS), help="comma-separated groups: " + ",".join(GROUPS))
    ap.add_argument("--quick", action="store_true", help="a 10 MB DXF drawing, two warm calls")
    ap.add_argument("--warm", type=int, default=None, help="warm calls after the first (default 5, quick 2)")
    ap.add_argument("--inputs", default=str(ROOT / "build" / "bench-inputs"))
    ap.add_argument("--before", metavar="DIR", help="also measure the module built in DIR (its build/python)")
    ap.add_argument("--hugetlb", action="store_true", help="also measure with GLIBC_TUNABLES=glibc.malloc.hugetlb=1")
    args = ap.parse_args()
    if args.warm is None:
        args.warm = 2 if args.quick else 5
    only = [g.strip() for g in args.only.split(",") if g.strip()]
    unknown = set(only) - set(GROUPS)
    if unknown:
        ap.error(f"unknown groups: {', '.join(sorted(unknown))}")
    folder = pathlib.Path(args.inputs)
    folder.mkdir(parents=True, exist_ok=True)
    t = Table(args)
    gdal = shutil.which("ogrinfo") is not None
    dxf_mb = 10 if args.quick else 100
    needs_dxf = {"dxf", "to_dxf", "to_svg", "to_json", "from_json"} & set(only)
    big_ascii, big_binary = dxf_inputs(folder, dxf_mb) if needs_dxf else (None, None)

    if "dxf" in only:
        small_ascii = dxf_inputs(folder, 10)[0]
        first_ascii = None
        for kind, path in (("ASCII", big_ascii), ("binary", big_binary)):
            what = f"DXF read, {kind} {path.stat().st_size / 1e6:.0f} MB"
            ours = t.measure(what, "velmox read", "read", [path])
            first_ascii = first_ascii or ours
            if gdal and kind == "binary":
                t.fail(what, "GDAL", "GDAL's DXF driver does not open binary DXF")
            elif gdal:
                t.process(what, "ogrinfo -ro -al -q", ["ogrinfo", "-ro", "-al", "-q", str(path)], path.stat().st_size,
                          ours)
                t.versus(t.measure(what, "GDAL Python feature loop", "gdal_loop", [path]), ours)
        what = f"DXF read, ASCII {small_ascii.stat().st_size / 1e6:.0f} MB"
        if small_ascii != big_ascii:
            first_ascii = t.measure(what, "velmox read", "read", [small_ascii])
        t.versus(t.measure(what, "ezdxf.readfile", "ezdxf", [small_ascii]), first_ascii)

    if "dwg" in only:
        drawings = sorted((SHARED / "bench").glob("*.dwg"))
        if not drawings:
            t.fail("DWG read", "velmox read", f"no drawings in {SHARED / 'bench'}")
        for path in drawings:
            t.measure(f"DWG read, {path.name}", "velmox read", "read", [path])

    if "dgn7" in only:
        sys.path.insert(0, str(HERE))
        import read_dgn_v7
        if shutil.which("ogr2ogr"):
            path = read_dgn_v7.make_dgn(folder, 50)
            what = f"DGN V7 read, ogr2ogr {path.stat().st_size / 1e6:.0f} MB"
            ours = t.measure(what, "velmox read", "read", [path])
            t.process(what, "ogrinfo -ro -al -q", ["ogrinfo", "-ro", "-al", "-q", str(path)], path.stat().st_size,
                      ours)
            t.versus(t.measure(what, "GDAL Python feature loop", "gdal_loop", [path]), ours)
        else:
            t.fail("DGN V7 read", "velmox read", "ogr2ogr is not installed to make the file")

    if "dgn8" in only:
        files = sorted(p for p in (CORPUS / "dgn" / "v8").iterdir() if p.suffix in (".dgn", ".cel"))
        if files:
            t.measure(f"DGN V8 read, {len(files)} corpus files summed", "velmox read", "read", files)
            big = dgn_v8_input(folder, t.env)
            t.measure(f"DGN V8 read, to_dgn of a DXF drawing {big.stat().st_size / 1e6:.0f} MB", "velmox read",
                      "read", [big])
        else:
            t.fail("DGN V8 read", "velmox read", "no corpus beside the checkout")

    cities = []
    if {"citygml", "to_gml", "to_citygml"} & set(only):
        if (CORPUS / "citygml").is_dir():
            cities = citygml_inputs(folder, 23)
        else:
            t.fail("CityGML", "velmox", "no corpus beside the checkout")
    # Each source of repeated city objects in turn: their costs differ by
    # kind (buildings with many attributes, vegetation with dense rings).
    for stem, city in cities:
        mb = f"{city.stat().st_size / 1e6:.0f} MB of {stem}"
        if "citygml" in only:
            what = f"CityGML read, {mb}"
            ours = t.measure(what, "velmox read_citygml", "read_citygml", [city])
            t.measure(what, "velmox read (to a document)", "read", [city])
            t.versus(t.measure(what, "lxml etree.fromstring", "lxml_fromstring", [city]), ours)
        if "to_gml" in only:
            what = f"CityGmlDocument.to_gml, of {mb}"
            ours = t.measure(what, "velmox to_gml (geometry checks off)", "to_gml", [city])
            t.measure(what, "velmox to_gml (default options)", "to_gml_checked", [city])
            t.versus(t.measure(what, "lxml etree.tostring", "lxml_tostring", [city]), ours)
        if "to_citygml" in only:
            t.measure(f"Document.to_citygml, read of {mb}", "velmox to_citygml", "to_citygml", [city])
    for step in ("to_dxf", "to_svg", "to_json"):
        if step in only:
            t.measure(f"Document.{step}, {big_ascii.stat().st_size / 1e6:.0f} MB DXF drawing", f"velmox {step}", step,
                      [big_ascii])
    if "to_dgn" in only:
        if DGN_SEED.is_file():
            t.measure("Document.to_dgn, 300,000 lines on a corpus V8 seed", "velmox to_dgn", "to_dgn",
                      [DGN_SEED, 300000])
        else:
            t.fail("Document.to_dgn", "velmox to_dgn", "no corpus seed beside the checkout")
    if "from_json" in only:
        t.measure(f"Document.from_json, JSON of the {big_ascii.stat().st_size / 1e6:.0f} MB DXF drawing",
                  "velmox from_json", "from_json", [big_ascii])
        for grouped, where in ((False, "the document's"), (True, "a grouped entity's")):
            dense = folder / f"dense-lists-20mb{'-grouped' if grouped else ''}.json"
            if not dense.is_file():
                dense.write_text(dense_lists_json(20, grouped))
            t.measure(f"Document.from_json, 20 MB of dense integer lists as {where} properties", "velmox from_json",
                      "from_json", [dense])

    t.print()
    print()
    print(f"{os.cpu_count()} cores, load {os.getloadavg()[0]:.1f}; first = the first call in a fresh process; "
          f"warm = median of {args.warm} more calls in it; peak = the child's peak RSS (input bytes included); "
          "rise/MB = the peak's rise during the first call over the input (reads, from_json) or output (writers) "
          "size. MB/s of input for reads and from_json, of output for writers.")


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child(sys.argv[2], int(sys.argv[3]), sys.argv[4:])
    else:
        main()
