"""Every DWG file of the sample corpus reads into a document. Drawings that
the corpus also holds as DXF give the same layers, blocks, models, entity
counts, coordinates and entity fields through both readers; GDAL's CAD driver (an
independent reader, run as a black box) finds no feature of R2000 files
that we miss; and every DWG document writes to JSON, SVG and DXF, the DXF
passing ezdxf's audit."""
import collections
import io
import json
import math
import pathlib
import re
import subprocess

import pytest

import _velmox

import ezdxf  # noqa: E402

TESTDATA = pathlib.Path(__file__).resolve().parents[2].parent / "shared" / "testdata"
CORPUS = TESTDATA / "dwg"
FILES = sorted(CORPUS.rglob("*.dwg")) if CORPUS.is_dir() else []
IDS = [str(p.relative_to(CORPUS)) for p in FILES]


def load(path):
    return json.loads(_velmox.read(str(path)).to_json())


@pytest.fixture(scope="module", params=FILES, ids=IDS)
def dwg(request):
    return request.param, _velmox.read(str(request.param))


def test_corpus_is_there():
    assert len(FILES) >= 35, f"DWG sample corpus not found under {CORPUS}"


def test_reads_as_dwg_of_its_version(dwg):
    path, doc = dwg
    data = path.read_bytes()
    assert _velmox.detect(data) == "dwg"
    assert doc.format == "dwg"
    assert doc.version == path.parent.name
    assert _velmox.read(data).to_json() == doc.to_json()  # bytes and path read alike
    d = json.loads(doc.to_json())
    assert d["models"][0]["kind"] == "model"
    assert d["layers"], "every drawing has layer 0"
    assert not [w for w in d["warnings"] if w["code"] == "dwg.no_model_space"]


# ---- the same drawing as DWG and as DXF --------------------------------------

# DWG file -> the corpus file holding the same drawing as DXF (by name and
# MANIFEST description), with the differences the two files carry. "models":
# the model names of (DWG, DXF) when they differ; "blocks": anonymous block
# names compared without their numbers, (only in DWG, only in DXF); "counts":
# per model, the entity kinds (unknown kinds by their native type name) only
# in the DWG and only in the DXF; "ids": DWG containers whose entities the DXF
# holds under other handles.
PAIRS = {
    # Before R2000 a DWG has no layout objects, so its paper spaces keep the
    # names of their block records; the DXF reader names its paper space
    # "Layout1". R13/R14 DXF has no ARC_DIMENSION, ACAD_TABLE, MULTILEADER or
    # LIGHT: the program that wrote these DXF files put the first two in as
    # inserts of anonymous *X/*U blocks (with new handles), the multileader as
    # a proxy entity, and dropped the light.
    "AC1012/libredwg_example_r13.dwg": ("dxf/ascii/AC1012/libredwg_example_r13.dxf", {
        "models": (["Model", "*PAPER_SPACE0", "*PAPER_SPACE"], ["Model", "Layout1"]),
        "blocks": ({}, {"*X": 1}),
        "counts": {"Model": ({"ARC_DIMENSION": 1, "ACAD_TABLE": 1, "LIGHT": 1}, {"insert": 2})},
        "ids": {"*X15"},
    }),
    "AC1014/libredwg_example_r14.dwg": ("dxf/ascii/AC1014/libredwg_example_r14.dxf", {
        "models": (["Model", "*PAPER_SPACE0", "*PAPER_SPACE"], ["Model", "Layout1"]),
        "blocks": ({}, {"*U": 1, "*X": 1}),
        "counts": {"Model": ({"ARC_DIMENSION": 1, "ACAD_TABLE": 1, "MULTILEADER": 1, "LIGHT": 1},
                             {"insert": 2, "ACAD_PROXY_ENTITY": 1})},
    }),
    "AC1015/libredwg_2000_PolyLine2D.dwg": ("dxf/ascii/AC1015/libredwg_2000_PolyLine2D.dxf", {}),
    "AC1015/libredwg_2000_entities-2d.dwg": ("dxf/ascii/AC1015/libredwg_2000_entities-2d.dxf", {}),
    "AC1015/libredwg_sample_2000.dwg": ("dxf/ascii/AC1015/libredwg_sample_2000.dxf", {}),
    "AC1015/libredwg_example_2000.dwg": ("dxf/binary/libredwg_example_2000.dxfb", {}),
    "AC1018/libredwg_2004_Underlay.dwg": ("dxf/ascii/AC1018/libredwg_2004_Underlay.dxf", {}),
    # The TArch objects are proxies: the DWG names each by its class, the DXF
    # writes them all as ACAD_PROXY_ENTITY.
    "AC1027/libredwg_2013_gh109_1.dwg": ("dxf/ascii/AC1027/libredwg_2013_gh109_1.dxf", {
        "counts": {"Model": ({"TCH_WALL": 9, "TCH_OPENING": 7, "TCH_COLUMN": 3, "TCH_AXIS_LABEL": 1,
                              "TCH_DIMENSION2": 2, "TCH_RECTSTAIR": 1, "TCH_BLOCK_INSERT": 2},
                             {"ACAD_PROXY_ENTITY": 25})},
    }),
    "AC1032/libredwg_2018_LiveSection1.dwg": ("dxf/ascii/AC1032/libredwg_2018_LiveSection1.dxf", {}),
    "AC1032/libredwg_sample_2018.dwg": ("dxf/ascii/AC1032/libredwg_sample_2018.dxf", {}),
    # The binary DXF of the 2018 example (65 KB against 149 KB) holds only a
    # part of the drawing: two of its five layers, none of the anonymous
    # dimension and table blocks, 39 of the 68 model-space entities.
    "AC1032/libredwg_example_2018.dwg": ("dxf/binary/libredwg_example_2018.dxfb", {
        "layers": (["*ADSK_SYSTEM_LIGHTS", "Defpoints"], []),
        "blocks": ({"*D": 10, "*T": 1}, {}),
        "counts": {"Model": ({"polyline": 3, "arc": 1, "spline": 1, "REGION": 1, "text": 1, "insert": 1,
                              "WIPEOUT": 1, "face": 3, "3DSOLID": 1, "dimension": 9, "ARC_DIMENSION": 1,
                              "mesh": 1, "TOLERANCE": 1, "ACAD_TABLE": 1, "MULTILEADER": 1, "MLINE": 1,
                              "LIGHT": 1}, {})},
        "ids": "any",
    }),
}


def test_every_pair_is_in_the_corpus():
    for dwg_name, (dxf_name, _) in PAIRS.items():
        assert (CORPUS / dwg_name).is_file(), dwg_name
        assert (TESTDATA / dxf_name).is_file(), dxf_name


@pytest.fixture(scope="module", params=sorted(PAIRS), ids=sorted(PAIRS))
def pair(request):
    dxf_name, diffs = PAIRS[request.param]
    return load(CORPUS / request.param), load(TESTDATA / dxf_name), diffs


def anonymous_stem(name):
    """Anonymous block names without their number: a DWG numbers them by
    their place in the block table, a DXF keeps its writer's numbers."""
    return re.sub(r"\d+$", "", name) if name.startswith("*") else name


def kind_name(e):
    k = e["kind"]
    return k["type_name"].split(".", 1)[1] if k["type"] == "unknown" else k["type"]


def minus(a, b):
    return dict(collections.Counter(a) - collections.Counter(b))


def test_same_layers(pair):
    a, b, diffs = pair
    la, lb = [l["name"] for l in a["layers"]], [l["name"] for l in b["layers"]]
    assert (sorted(minus(la, lb)), sorted(minus(lb, la))) == diffs.get("layers", ([], []))


def test_same_blocks(pair):
    a, b, diffs = pair
    ba = [anonymous_stem(x["name"]) for x in a["blocks"]]
    bb = [anonymous_stem(x["name"]) for x in b["blocks"]]
    assert (minus(ba, bb), minus(bb, ba)) == diffs.get("blocks", ({}, {}))


def test_same_models_and_entity_counts_per_model(pair):
    a, b, diffs = pair
    names = ([m["name"] for m in a["models"]], [m["name"] for m in b["models"]])
    assert names == diffs.get("models", (names[0], names[0]))
    counts = {}
    for m in a["models"]:
        other = [x for x in b["models"] if x["name"] == m["name"]]
        if not other:
            continue
        ka, kb = [kind_name(e) for e in m["entities"]], [kind_name(e) for e in other[0]["entities"]]
        if ka != kb and collections.Counter(ka) != collections.Counter(kb):
            counts[m["name"]] = (minus(ka, kb), minus(kb, ka))
    assert counts == diffs.get("counts", {})


def geometry(e):
    """The coordinates of points, lines, circles (centre and radius) and
    polyline vertices; None for other kinds."""
    k = e["kind"]
    xyz = lambda p: (p["x"], p["y"], p["z"])  # noqa: E731
    return {
        "point": lambda: [xyz(k["position"])],
        "line": lambda: [xyz(k["start"]), xyz(k["end"])],
        "circle": lambda: [xyz(k["center"]), (k["radius"], 0.0, 0.0)],
        "polyline": lambda: [xyz(v["position"]) for v in k["vertices"]],
    }.get(k["type"], lambda: None)()


def by_id(doc):
    out = {}
    for space in doc["models"] + doc["blocks"]:
        for e in space["entities"]:
            out[e["id"]] = (space["name"], e)
    return out


def test_same_coordinates_by_handle(pair):
    a, b, diffs = pair
    ours, theirs = by_id(a), by_id(b)
    compared = 0
    for handle, (space, e) in ours.items():
        g = geometry(e)
        if g is None:
            continue
        if handle not in theirs:
            assert diffs.get("ids") == "any" or space in diffs.get("ids", ()), (space, hex(handle))
            continue
        other = geometry(theirs[handle][1])
        assert other is not None and len(other) == len(g), hex(handle)
        for p, q in zip(g, other):
            assert all(math.isclose(x, y, rel_tol=1e-12, abs_tol=1e-12) for x, y in zip(p, q)), (hex(handle), p, q)
        compared += 1
    with_geometry = sum(1 for _, e in theirs.values() if geometry(e) is not None)
    assert compared >= min(with_geometry, 5)


# ---- GDAL's CAD driver on R2000 files ----------------------------------------

R2000 = sorted((CORPUS / "AC1015").glob("*.dwg")) if CORPUS.is_dir() else []
# GDAL's feature types and the entity kinds (unknown kinds by native type
# name) they stand for.
GDAL_KINDS = {
    "CADLine": "line", "CADCircle": "circle", "CADArc": "arc", "CADPoint": "point", "CADText": "text",
    "CADMText": "m_text", "CADLWPolyline": "polyline", "CADPolyline2D": "polyline", "CADPolyline3D": "polyline",
    "CADSpline": "spline", "CADEllipse": "ellipse", "CADAttdef": "ATTDEF", "CAD3DFace": "face",
    "CADSolid": "face", "CADRay": "RAY", "CADXLine": "XLINE", "CADImage": "image", "CADMLine": "MLINE",
}
# GDAL refuses this file: its header section fails GDAL's CRC check.
GDAL_REFUSES = {"libredwg_2000_PolyLine2D.dwg"}
# Files whose model space GDAL reads whole: the counts agree kind by kind.
# On the others GDAL skips the kinds it does not handle (solids, inserts,
# dimensions, hatches, ...) or stops early, so its counts are lower bounds.
GDAL_COMPLETE = {"libredwg_2000_Spline.dwg", "libredwg_2000_Text.dwg", "libredwg_sample_2000.dwg",
                 "tika_testDWG2000.dwg"}


def expanded_counts(doc, entities, depth=0):
    """Entity kinds of a model with the contents of inserted blocks added,
    as GDAL explodes inserts into their block's entities."""
    blocks = {b["name"]: b for b in doc["blocks"]}
    c = collections.Counter()
    for e in entities:
        c[kind_name(e)] += 1
        if e["kind"]["type"] == "insert" and depth < 16 and e["kind"]["block"] in blocks:
            c += expanded_counts(doc, blocks[e["kind"]["block"]]["entities"], depth + 1)
    return c


@pytest.mark.parametrize("path", R2000, ids=[p.name for p in R2000])
def test_gdal_finds_no_feature_we_miss(path):
    run = subprocess.run(["ogrinfo", "-ro", "-al", "-q", str(path)], capture_output=True, text=True)
    if path.name in GDAL_REFUSES:
        assert run.returncode != 0
        return
    assert run.returncode == 0, run.stderr
    gdal = collections.Counter(re.findall(r"cadgeom_type \(String\) = (\w+)", run.stdout))
    gdal.pop("CADUnknown", None)  # features GDAL itself cannot name
    assert set(gdal) <= set(GDAL_KINDS), gdal
    theirs = collections.Counter()
    for t, n in gdal.items():
        theirs[GDAL_KINDS[t]] += n
    doc = load(path)
    ours = expanded_counts(doc, doc["models"][0]["entities"])
    for kind, n in theirs.items():
        assert n <= ours[kind], (kind, n, ours[kind])
    if path.name in GDAL_COMPLETE:
        assert theirs == collections.Counter(kind_name(e) for e in doc["models"][0]["entities"])
        # GDAL prints 15 significant digits: the end points of every line agree to that.
        found = re.findall(r"cadgeom_type \(String\) = CADLine\n(?:.*\n)*?\s*LINESTRING Z \(([^)]*)\)", run.stdout)
        gdal_lines = [tuple(float(v) for v in m.replace(",", " ").split()) for m in found]
        our_lines = [tuple(c for p in (e["kind"]["start"], e["kind"]["end"]) for c in (p["x"], p["y"], p["z"]))
                     for e in doc["models"][0]["entities"] if e["kind"]["type"] == "line"]
        assert len(gdal_lines) == len(our_lines)
        key = lambda t: tuple(round(v, 6) for v in t)  # noqa: E731  (one order for both sides)
        for g, o in zip(sorted(gdal_lines, key=key), sorted(our_lines, key=key)):
            assert all(math.isclose(a, b, rel_tol=1e-13, abs_tol=1e-9) for a, b in zip(g, o)), (g, o)


# ---- writing DWG documents ---------------------------------------------------


def test_json_svg_and_dxf_of_every_document(dwg):
    _, doc = dwg
    d = json.loads(doc.to_json())
    assert d["source"]["format"] == "dwg"
    svg = doc.to_svg()
    assert svg.startswith("<svg") or svg.startswith("<?xml")
    assert svg.rstrip().endswith("</svg>")
    text = doc.to_dxf()
    theirs = ezdxf.read(io.StringIO(text, newline=None))
    errors = [e.message for e in theirs.audit().errors]
    assert errors == []
    again = json.loads(_velmox.read(text.encode("utf-8")).to_json())
    assert [l["name"] for l in again["layers"]] == [l["name"] for l in d["layers"]]
    ours_lines = sorted((e["kind"]["start"]["x"], e["kind"]["start"]["y"]) for e in d["models"][0]["entities"]
                        if e["kind"]["type"] == "line")
    back_lines = sorted((e["kind"]["start"]["x"], e["kind"]["start"]["y"]) for e in again["models"][0]["entities"]
                        if e["kind"]["type"] == "line")
    assert back_lines == ours_lines


def close(a, b, tol=1e-9):
    if isinstance(a, float) and isinstance(b, (int, float)):
        return math.isclose(a, b, rel_tol=tol, abs_tol=tol)
    if isinstance(a, dict) and isinstance(b, dict):
        return a.keys() == b.keys() and all(close(a[k], b[k], tol) for k in a)
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(close(x, y, tol) for x, y in zip(a, b))
    return a == b


def comparable(ours, theirs):
    """The kinds of one entity read from DWG and from DXF, with the
    differences that the two files carry taken out."""
    a, b = dict(ours["kind"]), dict(theirs["kind"])
    if a["type"] in ("text", "m_text") and b.get("style") is None:
        a["style"] = None  # DXF leaves out the style name when it is the default one
    if a["type"] == "spline" and not a["control_points"]:
        # A DWG spline defined by fit points stores no control points; the DXF
        # writer stored the ones it computed.
        b.update(knots=[], control_points=[], weights=[])
    if a["type"] == "insert":
        a["block"], b["block"] = anonymous_stem(a["block"]), anonymous_stem(b["block"])
    if a["type"] == "dimension":
        # Anonymous block numbers differ (block-table position against the
        # DXF writer's numbering); a blank user text is left out by DXF.
        for k in (a, b):
            k["block"] = anonymous_stem(k["block"]) if k["block"] else None
            k["text"] = k["text"] if k["text"] and k["text"].strip() else None
    return a, b


def test_same_entity_fields_by_handle(pair):
    a, b, _ = pair
    theirs = by_id(b)
    for handle, (space, e) in by_id(a).items():
        if handle not in theirs or e["kind"]["type"] == "unknown":
            continue
        other = theirs[handle][1]
        for field in ("layer", "color", "lineweight", "visible"):
            assert e[field] == other[field], (space, hex(handle), field, e[field], other[field])
        # An R14 entity names its linetype record as stored ("BYBLOCK"); the
        # DXF reader spells the special names its own way ("ByBlock").
        assert (e["linetype"] or "").casefold() == (other["linetype"] or "").casefold(), (space, hex(handle))
        ours, dxf = comparable(e, other)
        # Viewport sizes are written to DXF with six decimals.
        assert close(ours, dxf, 1e-6 if ours["type"] == "viewport" else 1e-9), (space, hex(handle), ours, dxf)


def test_same_layer_linetype_and_style_records(pair):
    a, b, _ = pair
    dwg_version = a["source"]["version"]
    theirs = {l["name"]: l for l in b["layers"]}
    for layer in a["layers"]:
        other = theirs.get(layer["name"])
        if other is None:
            continue
        for field in ("color", "linetype", "visible", "frozen", "locked", "plottable"):
            assert layer[field] == other[field], (layer["name"], field)
        if dwg_version in ("AC1012", "AC1014"):
            # R13/R14 layers store no lineweight: by layer, where DXF says default.
            assert layer["lineweight"] == {"type": "by_layer"}
        else:
            assert layer["lineweight"] == other["lineweight"], layer["name"]
        # The DXF reader takes no layer description from extended data.
        assert other["description"] in (None, layer["description"]), layer["name"]
    linetypes = {x["name"].casefold(): x for x in b["linetypes"]}
    for lt in a["linetypes"]:
        other = linetypes[lt["name"].casefold()]
        assert close(lt["pattern"], other["pattern"]), lt["name"]
        # DXF text values lose trailing blanks.
        assert (lt["description"] or "").rstrip() == (other["description"] or "").rstrip(), lt["name"]
    styles = {x["name"].casefold(): x for x in b["text_styles"]}
    for st in a["text_styles"]:
        other = styles[st["name"].casefold()]
        for field in ("font", "height", "width_factor", "oblique"):
            assert close(st[field], other[field]), (st["name"], field)
    assert a["units"] == b["units"]


# Twins whose drawings render to the same SVG, byte for byte. Of the others,
# the examples carry the differences listed in PAIRS; in the 2000 example
# only the two splines differ: the DWG keeps their fit points alone, which
# are drawn as a polyline, the DXF the control points of the curve.
SAME_SVG = {"AC1015/libredwg_2000_PolyLine2D.dwg", "AC1015/libredwg_2000_entities-2d.dwg",
            "AC1015/libredwg_sample_2000.dwg", "AC1018/libredwg_2004_Underlay.dwg",
            "AC1027/libredwg_2013_gh109_1.dwg", "AC1032/libredwg_2018_LiveSection1.dwg",
            "AC1032/libredwg_sample_2018.dwg"}


@pytest.mark.parametrize("name", sorted(SAME_SVG | {"AC1015/libredwg_example_2000.dwg"}))
def test_twins_render_alike(name):
    ours = _velmox.read(str(CORPUS / name)).to_svg().splitlines()
    theirs = _velmox.read(str(TESTDATA / PAIRS[name][0])).to_svg().splitlines()
    if name in SAME_SVG:
        assert ours == theirs
    else:
        differing = [(a, b) for a, b in zip(ours, theirs) if a != b]
        assert len(ours) == len(theirs) and len(differing) == 2
        assert all(len(a) < len(b) for a, b in differing)  # a fit polygon against a flattened curve
