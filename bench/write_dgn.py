#!/usr/bin/env python3
"""Times Document.to_dgn of a large generated drawing on the 2D corpus seed.

Usage: PYTHONPATH=build/python /usr/bin/python3 bench/write_dgn.py [--entities 300000] [--repeat 3] [--lines]

The drawing holds points, lines, polylines, arcs and texts in equal shares
on 20 layers (with --lines: lines alone), built through Document.from_json.
The first write of the process and the best of N writes are reported. MB/s
is the size of the DGN file written per second; peak memory is the
process's maximum resident set size after the writes (it includes the
document and its JSON text).
"""
import argparse
import json
import pathlib
import resource
import time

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
    times, size = [], 0
    for _ in range(max(1, args.repeat)):
        start = time.perf_counter()
        out = document.to_dgn(seed, options)
        times.append(time.perf_counter() - start)
        size = len(out)
        del out
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    first, best = times[0], min(times)
    print(f"to_dgn: {args.entities} {'lines' if args.lines else 'entities'}, {size / 1e6:.1f} MB; "
          f"first {first:.3f} s ({size / 1e6 / first:.1f} MB/s), best {best:.3f} s ({size / 1e6 / best:.1f} MB/s, "
          f"{args.entities / best:,.0f} entities/s); peak RSS {peak:.0f} MB")


if __name__ == "__main__":
    main()
