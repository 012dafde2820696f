#!/usr/bin/env python3
"""Hashes of everything the built module makes of the sample corpus, for
comparing two builds: each file's read (JSON form, warnings or the first
error), its SVG, DXF R2018 and R12, CityGML export and DGN V8 output (the
inflated page bodies and every other stream, so that only a change of what
the pages hold shows), and for CityGML files the native tree's validation,
`to_gml` with and without geometry checks, and its JSON form.

    PYTHONPATH=build/python /usr/bin/python3 tools/output_hashes.py > new.json
    /usr/bin/python3 tools/output_hashes.py --compare old.json new.json
"""
import argparse
import hashlib
import io
import json
import pathlib
import sys
import zlib

ROOT = pathlib.Path(__file__).resolve().parent.parent
CORPUS = ROOT.parent / "shared" / "testdata"
SEEDS = {False: CORPUS / "dgn" / "v8" / "msp_2dMetricGeneral.dgn", True: CORPUS / "dgn" / "v8" / "msp_3dMetricGeneral.dgn"}
# The kinds each writer takes without explicit conversion; the others are
# left out of the documents these writers are given, so that every drawing
# exercises them.
DGN_KINDS = {"line", "ellipse", "polyline", "circle", "arc", "point", "face", "polygon", "mesh", "group"}
CITYGML_KINDS = {"line", "polyline", "point", "face", "polygon", "mesh", "group"}


def digest(data):
    if isinstance(data, str):
        data = data.encode()
    return hashlib.sha256(data).hexdigest()[:16]


def outcome(fn):
    """The hash of what `fn` returns, or its exception's class and message."""
    try:
        return digest(fn())
    except Exception as e:  # noqa: BLE001 - every refusal is part of the outcome
        return f"{type(e).__name__}: {e}"


def dgn_streams(data):
    """Each stream of a written DGN V8 file: a page (16-byte header and a
    zlib body), the file header (20 bytes before its zlib body) or a
    whole-zlib stream by its header and inflated bytes, anything else by its
    bytes."""
    import olefile
    out = {}
    with olefile.OleFileIO(io.BytesIO(data)) as ole:
        for entry in ole.listdir(streams=True, storages=False):
            name = "/".join(entry)
            raw = ole.openstream(entry).read()
            for start in (16, 20, 0):
                try:
                    body = zlib.decompress(raw[start:])
                except zlib.error:
                    continue
                out[name] = digest(raw[:start]) + ":" + digest(body)
                break
            else:
                out[name] = digest(raw)
    return digest(json.dumps(out, sort_keys=True))


def writable(mod, doc, kinds, one_model):
    """`doc` with only the entities of `kinds` (no polyline widths), in
    millimetres, with its first model alone, made 3D, when `one_model`."""
    form = doc.to_dict()

    def keep(e):
        k = e["kind"]
        if k["type"] not in kinds:
            return False
        if k["type"] == "polyline" and any(v.get("start_width") or v.get("end_width") for v in k.get("vertices", [])):
            return False
        e["linetype"], e["color"] = None, {"type": "by_layer"}
        if k["type"] == "group":
            k["children"] = [c for c in k["children"] if keep(c)]
        return True

    for m in form["models"]:
        m["entities"] = [e for e in m["entities"] if keep(e)]
    for b in form["blocks"]:
        b["entities"] = [e for e in b["entities"] if keep(e)]
    if one_model:  # into the 3D seed, which takes every z
        form["models"] = form["models"][:1]
        for m in form["models"]:
            m["is_3d"] = True
        for layer in form["layers"]:
            layer["linetype"], layer["color"] = None, {"type": "by_layer"}
    form["units"] = {"unit": "millimeter", "meters_per_unit": 0.001}
    return mod.Document.from_json(json.dumps(form))


def hashes(path, mod, seeds):
    data = path.read_bytes()
    row = {}
    try:
        doc = mod.read(data)
    except Exception as e:  # noqa: BLE001
        row["read"] = f"{type(e).__name__}: {e}"
        doc = None
    if doc is not None:
        row["json"] = digest(doc.to_json())
        row["warnings"] = digest(json.dumps(doc.warnings))
        row["svg"] = outcome(lambda: doc.to_svg(model=0))
        row["dxf_r2018"] = outcome(lambda: doc.to_dxf("r2018"))
        row["dxf_r12"] = outcome(lambda: doc.to_dxf("r12"))
        row["citygml"] = outcome(lambda: writable(mod, doc, CITYGML_KINDS, False).to_citygml("EPSG:5254"))

        def dgn():
            flat = writable(mod, doc, DGN_KINDS, True)
            return dgn_streams(flat.to_dgn(seeds[True], '{"clear_seed_model": true}'))
        row["dgn"] = outcome(dgn)
    if mod.detect(data) == "city_gml":
        try:
            city = mod.read_citygml(data)
        except Exception as e:  # noqa: BLE001
            row["read_citygml"] = f"{type(e).__name__}: {e}"
        else:
            row["validate"] = outcome(lambda: json.dumps(city.validate(), sort_keys=True))
            row["to_gml"] = outcome(city.to_gml)
            row["to_gml_plain"] = outcome(lambda: city.to_gml('{"geometry": false}'))
            row["tree_json"] = outcome(city.to_json)
    return row


def compare(old_path, new_path):
    old = json.loads(pathlib.Path(old_path).read_text())
    new = json.loads(pathlib.Path(new_path).read_text())
    same = differ = 0
    for name in sorted(set(old) | set(new)):
        a, b = old.get(name, {}), new.get(name, {})
        for key in sorted(set(a) | set(b)):
            if a.get(key) == b.get(key):
                same += 1
            else:
                differ += 1
                print(f"{name} {key}: {a.get(key)} -> {b.get(key)}")
    print(f"{same} outputs the same, {differ} differ")
    return 1 if differ else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--compare", nargs=2, metavar=("OLD", "NEW"))
    args = parser.parse_args()
    if args.compare:
        return compare(*args.compare)
    import _velmox
    seeds = {k: v.read_bytes() for k, v in SEEDS.items()}
    rows = {}
    for path in sorted(CORPUS.rglob("*")):
        if path.is_file() and path.name != "MANIFEST.tsv":
            rows[str(path.relative_to(CORPUS))] = hashes(path, _velmox, seeds)
    json.dump(rows, sys.stdout, indent=1, sort_keys=True)
    print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
