#!/usr/bin/env python3
"""Seeds of the DGN V8 writer fuzz target: a byte that picks the seed file
(low seven bits, modulo the number of V8 seed files; high bit: the seed's
model may be cleared), then the JSON form of a one-model document with the
entities the writer takes onto that seed.

    PYTHONPATH=build/python /usr/bin/python3 tests/data/seeds/make_dgn_write_seeds.py
        writes tests/data/seeds/dgn_write from the document JSON seeds;
    ... make_dgn_write_seeds.py CORPUS OUT MAX_LEN
        writes one seed per file of the sample corpus that the module reads
        (DWG drawings included), cut to MAX_LEN bytes (scripts/fuzz.sh).
"""
import json
import pathlib
import sys

import _velmox

HERE = pathlib.Path(__file__).resolve().parent
V8 = sorted((HERE.parents[3] / "shared" / "testdata" / "dgn" / "v8").glob("*.dgn"))

# (document JSON seed, seed byte): the V8 seeds sorted by name are
# dsisnero_seed2d, gdal_test_dgnv8, msp_2dMetricGeneral, msp_3dMetricGeneral,
# msp_Complex_Element_Sample_dataset, msp_SeedWithElements, msp_tags,
# tika_testDGN8; 3 and 7 are 3D models in millimetres that hold elements or
# control elements (the high bit clears them).
CASES = [
    ("kinds_beyond_dxf", 0x83),
    ("r12_cp1251", 0x87),
    ("r2018_all", 0x83),
    ("r2018_all", 0x05),  # a seed of two models: refused
]
# Entities tried one by one at the most, for a long drawing.
MAX_TRIED = 64


def writes(doc, byte):
    seed = V8[(byte & 0x7F) % len(V8)].read_bytes()
    options = json.dumps({"clear_seed_model": bool(byte & 0x80)})
    try:
        _velmox.Document.from_json(json.dumps(doc)).to_dgn(seed, options_json=options)
        return True
    except (_velmox.VelmoxError, ValueError):
        return False


def writable(doc, byte):
    """One model, in millimetres, default layer line weights, and of its
    entities those that the writer takes onto the seed one by one."""
    doc["models"] = doc["models"][:1]
    doc["units"] = {"unit": "millimeter", "meters_per_unit": 0.001}
    for layer in doc["layers"]:
        layer["lineweight"] = {"type": "default"}
    if not doc["models"]:
        return doc
    model = doc["models"][0]
    kept = []
    for e in model["entities"][:MAX_TRIED]:
        model["entities"] = [e]
        if writes(doc, byte):
            kept.append(e)
    model["entities"] = kept
    return doc


def seed_bytes(doc, byte):
    return bytes([byte]) + json.dumps(doc, ensure_ascii=False, separators=(",", ":")).encode("utf-8")


def from_fixtures():
    out = HERE / "dgn_write"
    out.mkdir(exist_ok=True)
    for name, byte in CASES:
        doc = json.loads((HERE / "document_json" / (name + ".json")).read_text(encoding="utf-8"))
        (out / f"{name}_{byte:02x}").write_bytes(seed_bytes(writable(doc, byte), byte))


def from_corpus(src, out, max_len):
    """The byte of the first seed (3D, then 2D in turn, model cleared) that
    takes the file's first model as it stands, else the first 3D one with
    the entities it takes; a file that gives nothing writable still seeds
    the refusals."""
    out.mkdir(parents=True, exist_ok=True)
    for p in sorted(src.rglob("*")):
        if not p.is_file() or p.name == "MANIFEST.tsv":
            continue
        try:
            doc = json.loads(_velmox.read(str(p)).to_json())
        except _velmox.VelmoxError:
            continue
        doc["models"] = doc["models"][:1]
        byte = next((0x80 | i for i in range(len(V8)) if writes(doc, 0x80 | i)), None)
        if byte is None:
            byte = 0x83
            doc = writable(doc, byte)
        data = seed_bytes(doc, byte)
        while len(data) > max_len and doc["models"] and doc["models"][0]["entities"]:
            del doc["models"][0]["entities"][len(doc["models"][0]["entities"]) // 2:]
            data = seed_bytes(doc, byte)
        if len(data) <= max_len:
            (out / (p.name + ".json")).write_bytes(data)


if __name__ == "__main__":
    if len(sys.argv) == 4:
        from_corpus(pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]), int(sys.argv[3]))
    else:
        from_fixtures()
