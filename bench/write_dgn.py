#!/usr/bin/env python3
"""Times Document.to_dgn of a large generated drawing on the 2D corpus seed.

Usage: PYTHONPATH=build/python /usr/bin/python3 bench/write_dgn.py [--entities 300000] [--repeat 3] [--lines]

The drawing holds points, lines, polylines, arcs and texts in equal shares
on 20 layers (with --lines: lines alone), built through Document.from_json.
The first write of the process and the best of N writes are reported, wall
and CPU time. MB/s is the size of the DGN file written per second; peak
memory is the process's maximum resident set size after the writes (it
includes the document and its JSON text).

Then the zlib streams the writer composed (element pages, model header,
file header): their total size beside zlib's level 6 of the same inflated
bytes (Python's zlib module), their header level, and the time libdeflate's
level-6 compressor takes for the same bytes on this machine (through
ctypes, where libdeflate.so is found), as a share of the best write.
"""
import argparse
import ctypes
import ctypes.util
import io
import json
import pathlib
import re
import resource
import time
import zlib

import _velmox

SEED = pathlib.Path(__file__).resolve().parents[1] / ".." / "shared" / "testdata" / "dgn" / "v8" / "msp_2dMetricGeneral.dgn"


def entity(i, lines=False):
    x, y = (i % 1000) * 3.0, (i // 1000) * 3.0
    p = lambda dx, dy: {"x": x + dx, "y": y + dy, "z": 0.0}
    k = 1 if lines else i % 5
    if k == 0:
        kind = {"type": "point", "position": p(0, 0)}
    elif k == 1:
        kind = {"type": "line", "start": p(0, 0), "end": p(2, 1)}
    elif k == 2:
        kind = {"type": "polyline", "closed": False, "normal": {"x": 0, "y": 0, "z": 1},
                "vertices": [{"position": p(dx, dy), "bulge": 0.0, "start_width": 0.0, "end_width": 0.0}
                             for dx, dy in ((0, 0), (1, 0), (1, 1), (2, 1), (2, 2))]}
    elif k == 3:
        kind = {"type": "arc", "center": p(1, 1), "radius": 1.0, "start_angle": 0.0, "end_angle": 2.0,
                "normal": {"x": 0, "y": 0, "z": 1}}
    else:
        kind = {"type": "text", "position": p(0, 0), "end_point": None, "height": 0.5, "rotation": 0.0,
                "width_factor": 1.0, "oblique": 0.0, "value": f"T{i}", "style": None, "halign": "left",
                "valign": "baseline", "normal": {"x": 0, "y": 0, "z": 1}}
    return {"id": None, "layer": f"L{i % 20}", "color": {"type": "by_layer"}, "linetype": None,
            "lineweight": {"type": "by_layer"}, "visible": True, "kind": kind, "attributes": [], "props": {}}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--entities", type=int, default=300000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--lines", action="store_true", help="lines only")
    args = parser.parse_args()
    doc = {"source": {"format": "dxf", "version": "AC1032", "application": None, "codepage": None},
           "units": {"unit": "unitless", "meters_per_unit": None}, "layers": [], "linetypes": [],
           "text_styles": [], "blocks": [], "props": {}, "warnings": [],
           "models": [{"name": "Model", "id": None, "kind": "model", "is_3d": False,
                       "entities": [entity(i, args.lines) for i in range(args.entities)], "props": {}}]}
    document = _velmox.Document.from_json(json.dumps(doc))
    del doc
    seed = SEED.read_bytes()
    options = json.dumps({"clear_seed_model": True})
    times, cpus, size, out = [], [], 0, b""
    for _ in range(max(1, args.repeat)):
        out = b""
        start, cpu = time.perf_counter(), time.process_time()
        out = document.to_dgn(seed, options)
        times.append(time.perf_counter() - start)
        cpus.append(time.process_time() - cpu)
        size = len(out)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    first, best = times[0], min(times)
    print(f"to_dgn: {args.entities} {'lines' if args.lines else 'entities'}, {size / 1e6:.1f} MB; "
          f"first {first:.3f} s wall {cpus[0]:.3f} s CPU ({size / 1e6 / first:.1f} MB/s), "
          f"best {best:.3f} s wall {min(cpus):.3f} s CPU ({size / 1e6 / best:.1f} MB/s, "
          f"{args.entities / best:,.0f} entities/s); peak RSS {peak:.0f} MB")
    streams(out, best)


# The streams the writer composes, and where their zlib stream starts.
COMPOSED = [(re.compile(r"(Dgn-Md/[^/]+/Dgn\^(G|C|GA|CA)|Dgn\^Nm)/\$\d+"), 16),
            (re.compile(r"Dgn-Md/[^/]+/Dgn~Mh"), 0), (re.compile(r"Dgn~H"), 20)]


def streams(data, best):
    import olefile
    bodies, written, levels = [], 0, set()
    with olefile.OleFileIO(io.BytesIO(data)) as ole:
        for entry in ole.listdir(streams=True, storages=False):
            name = "/".join(entry)
            start = next((at for pattern, at in COMPOSED if pattern.fullmatch(name)), None)
            if start is None:
                continue
            raw = ole.openstream(entry).read()[start:]
            bodies.append(zlib.decompress(raw))
            written += len(raw)
            levels.add(raw[1] >> 6)
    level6 = sum(len(zlib.compress(b, 6)) for b in bodies)
    inflated = sum(len(b) for b in bodies)
    print(f"streams: {len(bodies)}, {inflated / 1e6:.2f} MB inflated, {written / 1e6:.3f} MB written "
          f"(header FLEVEL {sorted(levels)}); zlib level 6 of the same bytes {level6 / 1e6:.3f} MB "
          f"({written / level6:.3f}x)")
    lib = ctypes.util.find_library("deflate")
    if not lib:
        print("libdeflate not found: no compressor share")
        return
    d = ctypes.CDLL(lib)
    d.libdeflate_alloc_compressor.restype = ctypes.c_void_p
    d.libdeflate_zlib_compress_bound.restype = ctypes.c_size_t
    d.libdeflate_zlib_compress_bound.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
    d.libdeflate_zlib_compress.restype = ctypes.c_size_t
    d.libdeflate_zlib_compress.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_void_p,
                                           ctypes.c_size_t]
    d.libdeflate_free_compressor.argtypes = [ctypes.c_void_p]
    z = d.libdeflate_alloc_compressor(6)
    room = ctypes.create_string_buffer(d.libdeflate_zlib_compress_bound(z, max(map(len, bodies))))
    spent = []
    for _ in range(3):
        start = time.perf_counter()
        made = sum(d.libdeflate_zlib_compress(z, b, len(b), room, len(room)) for b in bodies)
        spent.append(time.perf_counter() - start)
    d.libdeflate_free_compressor(z)
    print(f"libdeflate level 6 of the same bytes: {made / 1e6:.3f} MB in {min(spent):.3f} s, "
          f"{min(spent) / best:.0%} of the best write")


if __name__ == "__main__":
    main()
