"""DGN V7 documents from the sample corpus, checked against GDAL's DGN reader
(ogrinfo, run as an independent oracle), and DGN files written by
ogr2ogr read back."""
import json
import math
import pathlib
import re
import shutil
import subprocess
from collections import Counter, defaultdict

import pytest

import _velmox

CORPUS = pathlib.Path(__file__).resolve().parents[2] / ".." / "shared" / "testdata"
V7_DIR = CORPUS / "dgn" / "v7"
V7_FILES = sorted(V7_DIR.glob("*.dgn"))

OGRINFO = shutil.which("ogrinfo")
OGR2OGR = shutil.which("ogr2ogr")


def test_corpus_is_present():
    assert len(V7_FILES) >= 5, f"no V7 samples under {V7_DIR}"


@pytest.mark.parametrize("path", V7_FILES, ids=[p.name for p in V7_FILES])
def test_every_file_reads_and_is_detected(path):
    data = path.read_bytes()
    assert _velmox.detect(data) == "dgn_v7"
    doc = _velmox.read(data)
    assert doc.format == "dgn_v7"
    assert doc.version == "V7"
    assert doc.codepage == "windows-1252"
    form = json.loads(doc.to_json())
    assert len(form["models"]) == 1
    assert form["models"][0]["name"] == "Default"
    svg = doc.to_svg()
    assert svg.startswith("<svg")
    dxf = doc.to_dxf()
    assert "ENTITIES" in dxf and dxf.rstrip().endswith("EOF")


def test_malformed_file_reads_with_warnings():
    doc = json.loads(_velmox.read(V7_DIR / "gdal_knot_oob_malformed.dgn").to_json())
    codes = [w["code"] for w in doc["warnings"]]
    assert codes == ["dgn.v7_units", "dgn.unknown_element.type_26"]


# ---- GDAL as the oracle --------------------------------------------------

FEATURE = re.compile(r"^OGRFeature\(elements\):(\d+)$")
TYPE = re.compile(r"^\s+Type \(Integer\) = (\d+)$")
GEOM = re.compile(r"^\s+(POINT|LINESTRING|POLYGON)(?: Z)? \((.*)\)$")


def parse_coords(text):
    text = text.replace("(", "").replace(")", "")
    return [tuple(float(v) for v in p.split()) for p in text.split(",")]


def gdal_features(path):
    """(element type, geometry kind, [points]) of every ogrinfo feature."""
    out = subprocess.run([OGRINFO, "-ro", "-al", str(path)], capture_output=True, text=True, check=True).stdout
    features, current = [], None
    for line in out.splitlines():
        if FEATURE.match(line):
            current = {"type": None}
            features.append(current)
        elif current is not None and (m := TYPE.match(line)):
            current["type"] = int(m.group(1))
        elif current is not None and (m := GEOM.match(line)):
            current["geom"] = (m.group(1), parse_coords(m.group(2)))
    return [(f["type"], *f["geom"]) for f in features if "geom" in f]


def our_elements(doc):
    """(element type, kind, entity) of every entity, group members included."""
    out = []
    stack = list(reversed(doc["models"][0]["entities"]))
    while stack:
        e = stack.pop()
        out.append((e["props"]["dgn.type"], e["kind"]["type"], e))
        if e["kind"]["type"] == "group":
            stack.extend(reversed(e["kind"]["children"]))
    return out


def xy(p):
    return (p["x"], p["y"])


def our_points(kind, e):
    k = e["kind"]
    if kind == "line":
        return [xy(k["start"]), xy(k["end"])]
    if kind == "point":
        return [xy(k["position"])]
    if kind == "polyline":
        pts = [xy(v["position"]) for v in k["vertices"]]
        return pts + pts[:1] if k["closed"] else pts
    if kind == "text":
        return [tuple(e["props"]["dgn.origin"][:2])]
    return None


def their_points(geom, pts):
    pts = [p[:2] for p in pts]
    if geom == "POLYGON":
        return pts
    # A degenerate line: GDAL keeps a two-point line string, we make a point.
    if geom == "LINESTRING" and len(pts) == 2 and pts[0] == pts[1]:
        return pts[:1]
    return pts


def rounded(pts, digits=6):
    return tuple((round(x, digits) + 0.0, round(y, digits) + 0.0) for x, y in pts)


# What GDAL models differently, and why these types are left out of the
# coordinate comparison:
# - 15, 16 (ellipses, arcs): GDAL strokes them into line strings; we keep
#   circles, arcs and ellipses.
# - 2, 7, 12, 14, 34, 35 (cell headers, text nodes, complex headers, shared
#   cells): GDAL emits only their components as features; we make groups and
#   inserts whose members are compared one by one.
# - types GDAL does not model at all (56 and other non-graphic types) are
#   unknown entities here and absent there.
# Texts are compared by their stored origin ("dgn.origin"): GDAL places the
# label at the origin, we place the text at its justification point.
COMPARED_TYPES = {3, 4, 6, 11, 17}


@pytest.mark.parametrize("path", V7_FILES, ids=[p.name for p in V7_FILES])
def test_gdal_agrees_on_counts_and_coordinates(path):
    theirs = defaultdict(Counter)
    for t, geom, pts in gdal_features(path):
        if t in COMPARED_TYPES:
            theirs[t][rounded(their_points(geom, pts))] += 1
    ours = defaultdict(Counter)
    for t, kind, e in our_elements(json.loads(_velmox.read(path).to_json())):
        if t in COMPARED_TYPES:
            pts = our_points(kind, e)
            assert pts is not None, (t, kind)
            ours[t][rounded(pts)] += 1
    assert {t: sum(c.values()) for t, c in ours.items()} == {t: sum(c.values()) for t, c in theirs.items()}
    for t in theirs:
        assert ours[t] == theirs[t], f"type {t}"


def test_oracle_is_installed():
    # gdal-bin is a test dependency (scripts/install-deps.sh); never skipped.
    assert OGRINFO is not None and OGR2OGR is not None


def test_tika_sample_structure():
    doc = json.loads(_velmox.read(V7_DIR / "tika_testDGN7.dgn").to_json())
    kinds = Counter((t, k) for t, k, _ in our_elements(doc))
    # 24 cells of six lines each, four of which are degenerate points.
    assert kinds[(2, "group")] == 24
    assert kinds[(3, "point")] == 24
    assert kinds[(3, "line")] == 168
    assert kinds[(17, "text")] == 52
    assert kinds[(7, "group")] == 1
    assert doc["units"] == {"unit": "foot", "meters_per_unit": 0.3048}
    assert [w["code"] for w in doc["warnings"]] == ["dgn.unknown_element.type_56"]


# ---- DGN written by ogr2ogr, read back ----------------------------------

GEOJSON_FEATURES = [
    {"type": "Point", "coordinates": [10.5, 20.25]},
    {"type": "LineString", "coordinates": [[0, 0], [100, 0], [100, 50.5]]},
    {"type": "LineString", "coordinates": [[1, 1], [2, 3]]},
    {"type": "LineString", "coordinates": [[-5.125, 7.75], [300.5, -12.25], [8, 9], [0, 0]]},
    {"type": "Polygon", "coordinates": [[[0, 0], [10, 0], [10, 10], [0, 10], [0, 0]]]},
    {"type": "Polygon", "coordinates": [[[-1, -1], [-4, -1], [-2.5, -6], [-1, -1]]]},
]


def expected_points(geom):
    c = geom["coordinates"]
    if geom["type"] == "Point":
        return ("point", [tuple(c)])
    if geom["type"] == "LineString":
        return ("polyline", [tuple(p) for p in c])  # GDAL writes every line string as type 4
    return ("polyline", [tuple(p) for p in c[0][:-1]])


def test_ogr2ogr_written_files_read_back(tmp_path):
    src = tmp_path / "in.geojson"
    src.write_text(json.dumps({"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {}, "geometry": g} for g in GEOJSON_FEATURES]}))
    out = tmp_path / "out.dgn"
    subprocess.run([OGR2OGR, "-f", "DGN", str(out), str(src)], check=True, capture_output=True)
    doc = json.loads(_velmox.read(out).to_json())
    entities = doc["models"][0]["entities"]
    assert len(entities) == len(GEOJSON_FEATURES)
    for e, g in zip(entities, GEOJSON_FEATURES):
        kind, pts = expected_points(g)
        k = e["kind"]
        assert k["type"] == kind
        if kind == "point":
            got = [k["position"]]
        elif kind == "line":
            got = [k["start"], k["end"]]
        else:
            got = [v["position"] for v in k["vertices"]]
            assert k["closed"] == (g["type"] == "Polygon")
        assert len(got) == len(pts)
        for p, q in zip(got, pts):
            assert math.isclose(p["x"], q[0], abs_tol=1e-6) and math.isclose(p["y"], q[1], abs_tol=1e-6)
            assert p["z"] == 0.0


def test_ogr2ogr_3d_file_agrees_with_gdal_in_three_coordinates(tmp_path):
    src = tmp_path / "in3.geojson"
    src.write_text(json.dumps({"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {}, "geometry": g} for g in [
            {"type": "Point", "coordinates": [10.5, 20.25, 3.5]},
            {"type": "LineString", "coordinates": [[0, 0, 1], [100, 0, 2], [100, 50.5, -3]]},
            {"type": "Polygon", "coordinates": [[[0, 0, 5], [10, 0, 5], [10, 10, 5], [0, 10, 5], [0, 0, 5]]]},
        ]]}))
    out = tmp_path / "out3.dgn"
    subprocess.run([OGR2OGR, "-f", "DGN", "-dsco", "3D=YES", str(out), str(src)], check=True, capture_output=True)
    doc = json.loads(_velmox.read(out).to_json())
    assert doc["models"][0]["is_3d"]
    ours = []
    for e in doc["models"][0]["entities"]:
        k = e["kind"]
        pts = [k["position"]] if k["type"] == "point" else [v["position"] for v in k["vertices"]]
        pts = [(p["x"], p["y"], p["z"]) for p in pts]
        if k["type"] == "polyline" and k["closed"]:
            pts.append(pts[0])
        ours.append(pts)
    theirs = []
    for _, geom, pts in gdal_features(out):
        theirs.append(pts[:1] if geom == "LINESTRING" and len(pts) == 2 and pts[0] == pts[1] else pts)
    assert len(ours) == len(theirs) == 3
    for a, b in zip(ours, theirs):
        assert len(a) == len(b)
        for p, q in zip(a, b):
            assert all(math.isclose(u, v, rel_tol=1e-9, abs_tol=1e-6) for u, v in zip(p, q)), (p, q)


# ---- nesting: every read document is taken back by every consumer -------

def v7_record(type_, size, component=False):
    rec = bytearray(size)
    rec[0] = 1 | (0x80 if component else 0)
    rec[1] = type_
    rec[2:4] = ((size - 4) // 2).to_bytes(2, "little")
    for k in range(6):  # the range, offset binary: all zero coordinates
        rec[4 + 4 * k:8 + 4 * k] = b"\x80\x00\x00\x00"
    return rec


def nested_v7(type_, depth):
    """`depth` complex headers of `type_`, each the first component of the
    one before, around one line; types 24 and 27 count 32-bit words."""
    wide = type_ in (24, 27)
    size, header = (92 if type_ == 2 else 40 if wide else 44), (40 if wide else 38)
    out = bytearray()
    design = bytearray(1536)
    design[0], design[1] = 8, 9
    design[2:4] = (766).to_bytes(2, "little")
    out += design
    leaf = v7_record(3, 52, component=True)
    for i in range(depth):
        rec = v7_record(type_, size, component=i > 0)
        words = (size - header + (depth - 1 - i) * size + len(leaf)) // 2
        if wide:
            rec[36:40] = (words >> 16).to_bytes(2, "little") + (words & 0xFFFF).to_bytes(2, "little")
        else:
            rec[36:38] = words.to_bytes(2, "little")
        out += rec
    return bytes(out + leaf + b"\xff\xff")


def deepest(entities, level=0):
    best = level
    stack = [(e, level) for e in entities]
    while stack:
        e, lv = stack.pop()
        best = max(best, lv)
        stack.extend((c, lv + 1) for c in e["kind"].get("children", []))
    return best


@pytest.mark.parametrize("type_, depth, max_depth", [
    (2, 41, None),          # cells: read with the default limit
    (2, 1400, 100000),      # as deep as 16-bit counts reach
    (24, 40000, 100000),    # 32-bit counts
])
def test_deep_nesting_reads_into_a_document_every_consumer_takes(type_, depth, max_depth):
    doc = _velmox.read(nested_v7(type_, depth), max_depth=max_depth)
    form = doc.to_dict()
    entities = list(doc.entities())
    assert entities == form["models"][0]["entities"]
    assert deepest(entities) <= 31
    back = _velmox.Document.from_json(doc.to_json())
    assert back.to_json() == doc.to_json()
    assert json.loads(back.to_json()) == form
    if depth > 31:
        assert "dgn.depth_limit" in [w["code"] for w in form["warnings"]]


def test_nesting_100000_deep_is_refused_by_the_model_budget():
    # Every record waits, decoded, for the root to complete, and becomes an
    # entity: some 31 times the input, more than a read may hold.
    with pytest.raises(_velmox.LimitExceededError, match="more objects than 4001590 bytes of input can hold"):
        _velmox.read(nested_v7(24, 100000), max_depth=100000)
