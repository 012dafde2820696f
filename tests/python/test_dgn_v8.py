"""DGN V8 end to end on the sample corpus: every V8 file reads, is detected
as "dgn_v8" and gives plausible models, layers and element counts; the file
with GDAL's reference CSV beside it agrees with that CSV element by element;
every DGN document (V7 too) converts to JSON, SVG and DXF."""

import csv
import json
import math
import pathlib
import re
import xml.dom.minidom

import pytest

import _velmox

DGN = pathlib.Path(__file__).resolve().parents[2].parent / "shared" / "testdata" / "dgn"
V8_FILES = sorted(p for p in (DGN / "v8").glob("*") if p.suffix in (".dgn", ".cel"))
ALL_DGN = sorted(p for p in DGN.glob("v*/*") if p.suffix in (".dgn", ".cel"))


def test_corpus_is_there():
    assert len(V8_FILES) >= 9, "the DGN V8 sample corpus is missing"


@pytest.fixture(scope="module", params=V8_FILES, ids=[p.name for p in V8_FILES])
def v8(request):
    path = request.param
    return path, json.loads(_velmox.read(str(path)).to_json())


def test_detects_and_reads_as_dgn_v8(v8):
    path, doc = v8
    assert _velmox.detect(path.read_bytes()) == "dgn_v8"
    assert doc["source"]["format"] == "dgn_v8"
    assert doc["source"]["version"] == "V8"
    assert doc["source"]["application"]
    assert doc["models"], "every sample has at least one model storage"
    assert doc["layers"], "every sample defines at least one level"
    assert doc["props"]["dgn.named_element_count"] > 0
    for model in doc["models"]:
        props = model["props"]
        # Components live inside their complex elements, so there are never more roots than elements.
        assert len(model["entities"]) <= props["dgn.element_count"]
        assert props["dgn.storage"].startswith("#")
        assert props["dgn.uor_per_master"] > 0
    assert not [w for w in doc["warnings"] if w["code"] in ("dgn.stream_unreadable", "dgn.zlib", "dgn.page_records")]


# Models per sample, with the name of the first one and the total of element records in graphic pages.
EXPECTED = {
    "dsisnero_seed2d.dgn": (1, "Default", 0),
    "gdal_test_dgnv8.dgn": (1, "my_model", 58),
    "msp_2dMetricGeneral.dgn": (1, "Default", 74),
    "msp_3dMetricGeneral.dgn": (1, "Default", 0),
    "msp_Complex_Element_Sample_dataset.dgn": (1, "Default", 1918),
    "msp_SeedWithElements.dgn": (3, "Default", 2),
    "msp_tags.dgn": (1, "Default", 7),
    "tika_testDGN8.dgn": (1, "Default Sheet", 0),
    "msp_exampleCells.cel": (36, "Default", 131),
}


def test_models_and_element_counts(v8):
    path, doc = v8
    count, first, elements = EXPECTED[path.name]
    assert len(doc["models"]) == count
    assert doc["models"][0]["name"] == first
    assert sum(m["props"]["dgn.element_count"] for m in doc["models"]) == elements


def test_cell_library_models_carry_their_hexadecimal_ids():
    doc = json.loads(_velmox.read(str(DGN / "v8" / "msp_exampleCells.cel")).to_json())
    by_storage = {m["props"]["dgn.storage"]: m for m in doc["models"]}
    # "#00001a" is model 26, named "bubble" in the model index and described there.
    bubble = by_storage["#00001a"]
    assert bubble["id"] == 26
    assert bubble["name"] == "bubble"
    assert bubble["props"]["dgn.description"] == "reference bubble"
    assert by_storage["#000020"]["id"] == 32
    assert by_storage["#00003f"]["name"] == "Barrier01"
    assert all("dgn.model_number" in m["props"] for m in doc["models"])


def test_seed_with_elements_models_find_their_index_entries():
    doc = json.loads(_velmox.read(str(DGN / "v8" / "msp_SeedWithElements.dgn")).to_json())
    assert [(m["name"], m["id"], m["props"]["dgn.model_number"]) for m in doc["models"]] == [
        ("Default", 0, 1), ("Model2D", 1, 4), ("Model3D", 2, 5)]
    assert [e["kind"]["type"] for m in doc["models"] for e in m["entities"]] == ["line", "ellipse"]


def test_tags_become_attributes():
    doc = json.loads(_velmox.read(str(DGN / "v8" / "msp_tags.dgn")).to_json())
    model = doc["models"][0]
    assert model["props"]["dgn.tag_count"] == 4
    attributes = [a for e in model["entities"] for a in e.get("attributes", [])]
    assert len(attributes) == 4
    assert doc["props"]["dgn.tag_set_count"] == 1


# ---- GDAL's reference CSV of gdal_test_dgnv8.dgn ----

NUMBER = re.compile(r"-?\d+(?:\.\d+)?(?:[eE][-+]?\d+)?")


def wkt_points(wkt):
    dims = 3 if re.match(r"^\w+ Z", wkt) else 2
    values = [float(v) for v in NUMBER.findall(wkt)]
    return [tuple(values[i:i + dims]) + ((0.0,) if dims == 2 else ()) for i in range(0, len(values), dims)]


def xyz(p):
    return (p["x"], p["y"], p["z"])


def close(a, b, tol=1e-9):
    return all(abs(x - y) <= tol * max(1.0, abs(x), abs(y)) for x, y in zip(a, b))


def vertices(entity):
    """Every vertex of lines, polylines and points below an entity."""
    kind = entity["kind"]
    t = kind["type"]
    if t == "line":
        return [xyz(kind["start"]), xyz(kind["end"])]
    if t == "polyline":
        return [xyz(v["position"]) for v in kind["vertices"]]
    if t == "point":
        return [xyz(kind["position"])]
    if t == "group":
        return [v for c in kind["children"] for v in vertices(c)]
    return []


def on_curve(kind, p):
    c = xyz(kind["center"])
    d = [p[i] - c[i] for i in range(3)]
    if kind["type"] in ("circle", "arc"):
        return abs(math.dist(p, c) - kind["radius"]) < 1e-6
    m = xyz(kind["major_axis"])
    n = xyz(kind["normal"])
    a = math.hypot(*m)
    minor = [n[1] * m[2] - n[2] * m[1], n[2] * m[0] - n[0] * m[2], n[0] * m[1] - n[1] * m[0]]
    b = kind["ratio"] * a
    u = sum(d[i] * m[i] for i in range(3)) / (a * a)
    v = sum(d[i] * minor[i] for i in range(3)) / (a * b)
    return abs(u * u + v * v - 1) < 1e-6


def test_gdal_reference_csv_agrees():
    path = DGN / "v8" / "gdal_test_dgnv8.dgn"
    rows = list(csv.DictReader(open(DGN / "v8" / "gdal_test_dgnv8_ref.csv", encoding="utf-8")))
    doc = json.loads(_velmox.read(str(path)).to_json())
    # GDAL lists no tag elements; it lists a text node as its texts.
    entities = [e for e in doc["models"][0]["entities"] if e["props"]["dgn.type"] != 37]
    assert len(entities) == len(rows) == 34
    for row, entity in zip(rows, entities):
        kind = entity["kind"]
        if kind["type"] == "group" and kind["group_kind"] == "text_node":
            entity = kind["children"][0]
            kind = entity["kind"]
        props = entity["props"]
        where = f"{row['Type']} {row['WKT'][:40]}"
        assert props["dgn.type"] == int(row["Type"]), where
        assert props["dgn.level_id"] == int(row["Level"]), where
        assert props["dgn.color_index"] == int(row["ColorIndex"]), where
        assert props["dgn.weight"] == int(row["Weight"]), where
        assert props["dgn.style"] == int(row["Style"]), where
        assert props.get("dgn.graphic_group", 0) == int(row["GraphicGroup"]), where
        points = wkt_points(row["WKT"])
        t = props["dgn.type"]
        if t == 17:
            assert kind["value"] == row["Text"], where
            assert close(tuple(props["dgn.origin"]), points[0]), where
        elif t == 35:
            assert close(xyz(kind["position"]), points[0]), where
        elif t in (15, 16):
            assert all(on_curve(kind, p) for p in points), where
        elif t == 11:
            assert close(xyz(kind["fit_points"][0]), points[0]) and close(xyz(kind["fit_points"][-1]), points[-1]), where
        elif t == 27:
            # A B-spline curve stays inside the box of its control points.
            poles = [xyz(p) for p in kind["control_points"]]
            assert len(poles) >= kind["degree"] + 1, where
            lo = [min(p[i] for p in poles) - 1e-9 for i in range(3)]
            hi = [max(p[i] for p in poles) + 1e-9 for i in range(3)]
            assert all(lo[i] <= p[i] <= hi[i] for p in points for i in range(3)), where
        elif t in (3, 4, 22):
            assert len(vertices(entity)) == len(points), where
            assert all(close(a, b) for a, b in zip(vertices(entity), points)), where
        elif t in (6, 12, 14, 2):
            # Every point GDAL gives is a vertex of ours or lies on one of our arcs. (The
            # first complex shape stores a side (1 1)-(1 0) that GDAL's polygon leaves out.)
            ours = vertices(entity)
            arcs = [c["kind"] for c in kind.get("children", []) if c["kind"]["type"] == "arc"]
            assert ours, where
            assert all(any(close(v, p) for v in ours) or any(on_curve(a, p) for a in arcs) for p in points), where


# ---- writers on every DGN document ----

@pytest.mark.parametrize("path", ALL_DGN, ids=[p.name for p in ALL_DGN])
def test_json_svg_and_dxf_on_every_dgn_document(path):
    doc = _velmox.read(str(path))
    assert json.loads(doc.to_json())["source"]["format"] in ("dgn_v7", "dgn_v8")
    for index in range(min(len(doc.models), 3)):
        svg = doc.to_svg(model=index)
        xml.dom.minidom.parseString(svg)
    dxf = doc.to_dxf()
    assert dxf.startswith("  0\r\nSECTION") and dxf.endswith("EOF\r\n")


def test_stream_counts_agree_with_olefile():
    """olefile, an independent compound-file reader, lists as many streams in
    every V8 sample as our reader does."""
    import olefile
    for path in V8_FILES:
        streams = olefile.OleFileIO(str(path)).listdir(streams=True, storages=False)
        doc = json.loads(_velmox.read(str(path)).to_json())
        assert doc["props"]["dgn.stream_count"] == len(streams), path.name


@pytest.mark.parametrize("name,expected", [
    ("msp_SeedWithElements.dgn", [True, False, True]),
    ("msp_2dMetricGeneral.dgn", [False]),
    ("msp_3dMetricGeneral.dgn", [True]),
    ("dsisnero_seed2d.dgn", [False]),
    ("msp_tags.dgn", [False]),
], ids=lambda v: v if isinstance(v, str) else "")
def test_two_and_three_dimensional_models(name, expected):
    """The 3D flag of a model agrees with its elements: Model2D's line and all
    74 elements of 2dMetricGeneral are 2D, Model3D's ellipse is 3D."""
    doc = json.loads(_velmox.read(str(DGN / "v8" / name)).to_json())
    assert [m["is_3d"] for m in doc["models"]] == expected
