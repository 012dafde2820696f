#!/usr/bin/env python3
"""Writes the seeds of the document JSON fuzz target into
tests/data/seeds/document_json: the JSON form of the ASCII DXF seeds, as the
built module writes it. (scripts/fuzz.sh adds the JSON form of the sample
corpus at run time.)

    PYTHONPATH=build/python /usr/bin/python3 tests/data/seeds/make_json_seeds.py
"""
import json
import pathlib

import _velmox

HERE = pathlib.Path(__file__).resolve().parent
OUT = HERE / "document_json"


def main():
    OUT.mkdir(exist_ok=True)
    for src in sorted((HERE / "dxf").glob("*.dxf")):
        if "binary" in src.name:
            continue  # the same drawing as its ASCII twin
        doc = _velmox.read(str(src))
        (OUT / (src.stem + ".json")).write_text(doc.to_json(), encoding="utf-8")
    (OUT / "kinds_beyond_dxf.json").write_text(kinds_beyond_dxf(), encoding="utf-8")


def entity(kind, **extra):
    e = {"id": None, "layer": "0", "color": {"type": "by_layer"}, "linetype": None,
         "lineweight": {"type": "by_layer"}, "visible": True, "kind": kind, "attributes": [], "props": {}}
    e.update(extra)
    return e


def kinds_beyond_dxf():
    """Kinds and values no DXF file gives: polygons, nested groups, raw
    records and nested property lists, checked by reading them back."""
    pt = lambda x, y, z=0.0: {"x": x, "y": y, "z": z}
    square = [pt(0.0, 0.0), pt(4.0, 0.0), pt(4.0, 4.0), pt(0.0, 4.0)]
    hole = [pt(1.0, 1.0), pt(2.0, 1.0), pt(2.0, 2.0)]
    polygon = entity({"type": "polygon", "exterior": square, "interiors": [hole]},
                     props={"gml.id": "p1", "gml.list": [1, -2, 2.5, "x", None, True, [[1], []]]},
                     raw={"type_code": 7, "bytes": [0, 255, 16]})
    inner = entity({"type": "group", "group_kind": "cell", "name": "inner", "origin": pt(1.0, 1.0),
                    "children": [entity({"type": "point", "position": pt(1.0, 2.0)})]})
    outer = entity({"type": "group", "group_kind": "cell", "name": "outer", "origin": None,
                    "children": [inner, polygon]})
    doc = json.loads(_velmox.read(str(HERE / "dxf" / "r12_cp1251.dxf")).to_json())
    doc["models"][0]["entities"] += [polygon, outer]
    text = json.dumps(doc, ensure_ascii=False, separators=(",", ":"))
    return _velmox.Document.from_json(text).to_json()


if __name__ == "__main__":
    main()
