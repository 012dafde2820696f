"""Documents read from every DWG, DXF and DGN file of the sample corpus,
written as DXF and read back, keep what DXF can hold: the layer, colour,
linetype, lineweight and visibility of each entity, the geometry and text
of the kinds that DXF has records for, the attributes of inserts, the
entities of blocks and layouts, and the layer, linetype and text style
tables. Where a version cannot hold a value (no true colour before R2004,
only the standard lineweights, names without reserved characters), the
value read back is the one the format allows. The thickness of the records
that have one, and the linetype scale of every entity from R2000 on, come
back too, as do the record type of solids and traces, the attribute
definitions of blocks, layer and block descriptions, the associativity and
seed points of hatches and the dimension style of leaders. A spline given
by fit points alone comes back with control points and knots of a cubic
that passes through them, along the end tangents given and with natural
ends (no second derivative) where none is."""
import cmath
import io
import json
import math
import pathlib

import pytest

import _velmox

CORPUS = pathlib.Path(__file__).resolve().parents[2].parent / "shared" / "testdata"
FILES = sorted(p for kind in ("dwg", "dxf", "dgn") for p in (CORPUS / kind).rglob("*")
               if p.is_file() and p.suffix.lower() != ".csv") if CORPUS.is_dir() else []
IDS = [str(p.relative_to(CORPUS)) for p in FILES]
VERSIONS = ["r2000", "r2018"]

# Kinds that come back as the kind they were written from.
CARRIED = {"point", "line", "circle", "arc", "ellipse", "polyline", "spline", "text", "m_text", "insert",
           "leader", "image", "hatch", "mesh", "face", "dimension"}
STANDARD_WEIGHTS = [0, 5, 9, 13, 15, 18, 20, 25, 30, 35, 40, 50, 53, 60, 70, 80, 90, 100, 106, 120, 140, 158,
                    200, 211]
RESERVED = set('",/:;<=>?\\`|')


@pytest.fixture(scope="module", params=FILES, ids=IDS)
def sample(request):
    """The first read and the read of its output in each version."""
    doc = _velmox.read(str(request.param))
    return doc.to_dict(), {v: _velmox.read(doc.to_dxf(v).encode("utf-8")).to_dict() for v in VERSIONS}


def test_corpus_is_there():
    assert len(FILES) >= 80, f"sample corpus not found under {CORPUS}"


def clean(name):
    """A name as DXF can hold it, compared without regard to case."""
    out = "".join("_" if c in RESERVED or (c == "*" and i) or ord(c) < 32 or 127 <= ord(c) <= 159 else c
                  for i, c in enumerate(name))[:255].strip()
    return (out or "_").casefold()


def flatten(entities, depth=0):
    """Entities with group members in their place: DXF has no group record."""
    for e in entities:
        if e["kind"]["type"] == "group" and depth < 64:
            yield from flatten(e["kind"]["children"], depth + 1)
        else:
            yield e


def carried(entities, blocks):
    out = []
    for e in flatten(entities):
        k = e["kind"]
        if k["type"] not in CARRIED:
            continue
        if k["type"] == "insert" and clean(k["block"]) not in blocks:
            continue
        if k["type"] == "polyline" and len(k["vertices"]) < 2 or k["type"] == "leader" and len(k["vertices"]) < 2:
            continue
        out.append(e)
    return out


def close(a, b, tol=1e-9):
    if isinstance(a, bool) or isinstance(b, bool) or a is None or b is None or isinstance(a, str):
        return a == b
    if isinstance(a, (int, float)) and isinstance(b, (int, float)):
        return math.isclose(a, b, rel_tol=tol, abs_tol=tol) or (math.isnan(a) and math.isnan(b))
    if isinstance(a, dict):
        return isinstance(b, dict) and a.keys() == b.keys() and all(close(a[k], b[k], tol) for k in a)
    if isinstance(a, list):
        return isinstance(b, list) and len(a) == len(b) and all(close(x, y, tol) for x, y in zip(a, b))
    return a == b


def same_angle(a, b):
    return abs(cmath.exp(1j * a) - cmath.exp(1j * b)) < 1e-9


def linetype(name):
    folded = (name or "").strip().casefold()
    return None if folded in ("", "bylayer") else clean(folded)


def lineweight_carried(before, after):
    if before["type"] != "millimeters":
        return after == before
    # Hundredths of a millimetre, halves away from zero, then the nearest standard weight.
    hundredths = math.floor(before["value"] * 100 + 0.5) if math.isfinite(before["value"]) else 0
    want = min(STANDARD_WEIGHTS, key=lambda w: (abs(w - hundredths), w))
    return after["type"] == "millimeters" and round(after["value"] * 100) == want


def colour_carried(before, after, version):
    if before["type"] == "rgb" and version == "r2000":
        return after["type"] == "aci"
    if before == {"type": "aci", "index": 0}:
        return after["type"] == "by_block"
    return after == before


def cubic_at(knots, points, u):
    """The point of a clamped cubic B-spline at u (de Boor)."""
    s = 3
    while s + 1 < len(points) and u >= knots[s + 1]:
        s += 1
    d = [list(points[s - 3 + j].values()) for j in range(4)]
    for r in range(1, 4):
        for j in range(3, r - 1, -1):
            i = s - 3 + j
            den = knots[i + 4 - r] - knots[i]
            a = 0.0 if den == 0 else (u - knots[i]) / den
            d[j] = [(1 - a) * p + a * q for p, q in zip(d[j - 1], d[j])]
    return d[3]


def fitted_through(after, fit):
    """The control data written for a spline of fit points alone: a cubic
    through every fit point at its chord-length parameter."""
    distinct = [p for n, p in enumerate(fit) if n == 0 or p != fit[n - 1]]
    if len(distinct) < 2:
        return not after["control_points"]
    if after["degree"] != 3 or len(after["control_points"]) != len(distinct) + 2:
        return False
    if len(after["knots"]) != len(distinct) + 6:
        return False
    u = 0.0
    scale = max(1.0, max(abs(c) for p in distinct for c in p.values()))
    for n, p in enumerate(distinct):
        if n:
            u += math.dist(list(p.values()), list(distinct[n - 1].values()))
        at = cubic_at(after["knots"], after["control_points"], u)
        if math.dist(at, list(p.values())) > 1e-9 * scale:
            return False
    return True


def same_kind(before, after, version):
    """The entity kind read back; only what DXF stores another way differs."""
    a, b = dict(before), dict(after)
    t = a["type"]
    if t == "spline" and not a["control_points"] and a["fit_points"]:
        assert fitted_through(b, a["fit_points"]), (before, after)
        b["control_points"], b["knots"], b["weights"] = a["control_points"], a["knots"], a["weights"]
    if t == "m_text":
        # A group value holds one line: line breaks become paragraph codes.
        a["value"] = a["value"].replace("\r\n", "\\P").replace("\n", "\\P")
        a["plain"] = a["plain"].replace("\r\n", "\n")
    if t == "ellipse":
        # Both parameters move by the turns that bring the start into [0, 2pi).
        shift = b["start_param"] - a["start_param"]
        assert math.isclose(shift / math.tau, round(shift / math.tau), abs_tol=1e-9), (before, after)
        b["start_param"] -= shift
        b["end_param"] -= shift
    if t == "arc":
        for key in ("start_angle", "end_angle"):
            assert same_angle(a[key], b[key]), (before, after)
            b[key] = a[key]
    if t == "dimension":
        # A DIMENSION always names its style; the measurement is stored from R2007 on.
        a["style"] = a["style"] or "standard"
        if version == "r2000":
            a["measurement"] = None
    if t == "insert":
        a["block"], b["block"] = clean(a["block"]), clean(b["block"])
    for x in (a, b):
        if isinstance(x.get("style"), str):
            x["style"] = clean(x["style"])
    return close(a, b, 1e-9)


THICK_KINDS = {"point", "line", "circle", "arc", "text", "polyline", "face"}


def prop(e, name):
    """A property as either reader stores it."""
    props = e.get("props") or {}
    return props.get("dxf." + name, props.get("dwg." + name))


def thickness_held(e, back):
    """The thickness of `e` where the record written for it has one: not in
    3D polylines or 3D faces."""
    k = back["kind"]
    if k["type"] not in THICK_KINDS or prop(back, "polyline_3d") or k["type"] == "face" and not k["filled"]:
        return None
    return prop(e, "thickness")


def face_type(e):
    """SOLID, TRACE or 3DFACE, as either reader keeps it."""
    props = e.get("props") or {}
    return props.get("dxf.type", props.get("dwg.face_type"))


def hatch_associative(e):
    props = e.get("props") or {}
    return bool(props.get("dxf.hatch.associative", props.get("dwg.hatch_associative")))


def leader_style(e):
    props = e.get("props") or {}
    style = props.get("dxf.leader.dimstyle", props.get("dwg.dimstyle"))
    return clean(style) if isinstance(style, str) and style.strip() else "standard"


def compare_entities(before, after, version, where):
    assert [e["kind"]["type"] for e in after] == [e["kind"]["type"] for e in before], where
    for n, (e, f) in enumerate(zip(before, after)):
        at = f"{where} entity {n} ({e['kind']['type']})"
        assert clean(f["layer"] or "0") == clean(e["layer"] or "0"), at
        assert colour_carried(e["color"], f["color"], version), (at, e["color"], f["color"])
        assert linetype(f["linetype"]) == linetype(e["linetype"]), (at, e["linetype"], f["linetype"])
        assert lineweight_carried(e["lineweight"], f["lineweight"]), (at, e["lineweight"], f["lineweight"])
        assert f["visible"] == e["visible"], at
        assert same_kind(e["kind"], f["kind"], version), (at, e["kind"], f["kind"])
        assert prop(f, "thickness") == thickness_held(e, f), at
        assert prop(f, "linetype_scale") == prop(e, "linetype_scale"), at
        kind = e["kind"]["type"]
        if kind == "face" and face_type(e) in ("SOLID", "TRACE") and face_type(f) in ("SOLID", "TRACE"):
            assert face_type(f) == face_type(e), at
        if kind == "hatch":
            assert hatch_associative(f) == hatch_associative(e), at
            assert close(prop(f, "hatch.seeds"), prop(e, "hatch.seeds")), at
        if kind == "leader":
            assert clean(f["props"]["dxf.leader.dimstyle"]) == leader_style(e), at
        if e["kind"]["type"] == "insert":
            assert [(a["tag"], str(a["value"])) for a in f["attributes"]] == \
                   [(a["tag"], "" if a["value"] is None else str(a["value"])) for a in e["attributes"]], at


ATTDEF_KEYS = {"dxf.ATTDEF": ("dxf.attdef.", ("tag", "prompt", "default", "flags", "position", "height")),
               "dwg.ATTDEF": ("dwg.", ("tag", "prompt", "default", "flags", "insertion_point", "height"))}


def attdefs(entities):
    """Tag, prompt, default, flags, position and height of each attribute
    definition, as either reader keeps them."""
    out = []
    for e in flatten(entities):
        k = e["kind"]
        if k["type"] != "unknown" or k["type_name"] not in ATTDEF_KEYS:
            continue
        prefix, keys = ATTDEF_KEYS[k["type_name"]]
        props = e.get("props") or {}
        tag, prompt, default, flags, position, height = (props.get(prefix + key) for key in keys)
        out.append((tag, prompt or "", default or "", flags, [round(c, 9) for c in position], round(height, 9)))
    return out


@pytest.mark.parametrize("version", VERSIONS)
def test_entities_of_models_and_blocks_keep_their_symbology_and_geometry(sample, version):
    doc, back = sample
    back = back[version]
    blocks = {clean(b["name"]) for b in doc["blocks"]}
    written_blocks = {}
    for b in doc["blocks"]:
        written_blocks.setdefault(clean(b["name"]), b)
    back_blocks = {clean(b["name"]): b for b in back["blocks"]}
    for name, b in written_blocks.items():
        if name == "*model_space" or name.startswith("*paper_space"):
            continue
        assert name in back_blocks, name
        assert close(back_blocks[name]["base_point"], b["base_point"]), name
        assert back_blocks[name]["description"] == b["description"], name
        if not b["is_xref"]:
            assert attdefs(back_blocks[name]["entities"]) == attdefs(b["entities"]), name
            compare_entities(carried(b["entities"], blocks), carried(back_blocks[name]["entities"], blocks),
                             version, f"block {name}")
    spaces = [m for m in doc["models"] if m["kind"] == "model"][:1]
    layouts = [m for m in doc["models"] if m not in spaces]
    back_spaces = [m for m in back["models"] if m["kind"] == "model"]
    compare_entities(carried(spaces[0]["entities"], blocks) if spaces else [],
                     carried(back_spaces[0]["entities"], blocks) if back_spaces else [], version, "model space")
    back_layouts = [m for m in back["models"] if m["kind"] != "model"]
    assert len(back_layouts) >= len(layouts)
    for m, n in zip(layouts, back_layouts):
        compare_entities(carried(m["entities"], blocks), carried(n["entities"], blocks), version,
                         f"layout {m['name']}")


@pytest.mark.parametrize("version", VERSIONS)
def test_tables_keep_their_records(sample, version):
    doc, back = sample
    back = back[version]
    layers = {clean(x["name"]): x for x in back["layers"]}
    seen = set()
    for layer in doc["layers"]:
        name = clean(layer["name"])
        if name in seen:
            continue
        seen.add(name)
        got = layers[name]
        if layer["description"]:
            kept = (got.get("props") or {}).get("dxf.xdata.AcAecLayerStandard")
            assert kept == [[1000, ""], [1000, layer["description"]]], name
        for key in ("visible", "frozen", "locked", "plottable"):
            assert got[key] == layer[key], (name, key)
        c = layer["color"]
        if c["type"] == "aci" and c["index"] != 0 or c["type"] == "rgb" and version == "r2018":
            assert got["color"] == c, name
        assert linetype(got["linetype"]) == (linetype(layer["linetype"]) if linetype(layer["linetype"]) not in
                                             (None, "byblock") else "continuous"), name
        if layer["lineweight"]["type"] in ("by_layer", "default"):
            assert got["lineweight"]["type"] == "default", name
        else:
            assert lineweight_carried(layer["lineweight"], got["lineweight"]), name
    linetypes = {clean(x["name"]): x for x in back["linetypes"]}
    for lt in doc["linetypes"]:
        name = clean(lt["name"])
        if name in ("bylayer", "byblock", "continuous"):
            continue
        assert close(linetypes[name]["pattern"], lt["pattern"]), name
        assert (linetypes[name]["description"] or "") == (lt["description"] or ""), name
    styles = {clean(x["name"]): x for x in back["text_styles"]}
    for st in doc["text_styles"]:
        got = styles[clean(st["name"])]
        assert close(got["height"], max(st["height"], 0.0)), st["name"]
        assert close(got["width_factor"], st["width_factor"] if st["width_factor"] > 0 else 1.0), st["name"]
        assert close(got["oblique"], st["oblique"], 1e-9), st["name"]
        assert got["font"] == ("txt" if st["font"] is None else st["font"]), st["name"]


def dxf_text(entities, blocks=()):
    pairs = [(0, "SECTION"), (2, "HEADER"), (9, "$ACADVER"), (1, "AC1015"), (0, "ENDSEC"),
             (0, "SECTION"), (2, "BLOCKS"), *blocks, (0, "ENDSEC"),
             (0, "SECTION"), (2, "ENTITIES"), *entities, (0, "ENDSEC"), (0, "EOF")]
    return "".join(f"{code}\n{value}\n" for code, value in pairs).encode("ascii")


# Each record with its thickness (39) and linetype scale (48), and the
# thickness expected back: only the records that have a thickness keep it.
THICK_CASES = [
    ("line", [(0, "LINE"), (8, "0"), (39, 2.5), (48, 0.5), (10, 0), (20, 0), (11, 1), (21, 1)], 2.5),
    ("point", [(0, "POINT"), (8, "0"), (39, -1.25), (48, 3), (10, 1), (20, 2), (30, 3)], -1.25),
    ("circle", [(0, "CIRCLE"), (8, "0"), (39, 2.5), (10, 0), (20, 0), (40, 1)], 2.5),
    ("extruded arc", [(0, "ARC"), (8, "0"), (39, 4), (48, 0.5), (10, 1), (20, 2), (30, 3), (40, 1), (50, 0),
                      (51, 90), (210, 0), (220, 1), (230, 0)], 4.0),
    ("text", [(0, "TEXT"), (8, "0"), (39, 0.75), (48, 2), (10, 0), (20, 0), (40, 1), (1, "x")], 0.75),
    ("solid", [(0, "SOLID"), (8, "0"), (39, 1), (48, 2), (10, 0), (20, 0), (11, 1), (21, 0), (12, 0), (22, 1),
               (13, 1), (23, 1)], 1.0),
    ("trace", [(0, "TRACE"), (8, "0"), (39, 1.5), (10, 0), (20, 0), (11, 1), (21, 0), (12, 0), (22, 1),
               (13, 1), (23, 1)], 1.5),
    ("lwpolyline", [(0, "LWPOLYLINE"), (8, "0"), (48, 0.25), (90, 2), (70, 0), (38, 2), (39, 3), (10, 0), (20, 0),
                    (10, 1), (20, 1)], 3.0),
    ("2d polyline", [(0, "POLYLINE"), (8, "0"), (39, 5), (48, 2), (66, 1), (10, 0), (20, 0), (30, 0), (70, 1),
                     (0, "VERTEX"), (8, "0"), (10, 0), (20, 0), (0, "VERTEX"), (8, "0"), (10, 1), (20, 0),
                     (0, "VERTEX"), (8, "0"), (10, 1), (20, 1), (0, "SEQEND"), (8, "0")], 5.0),
    ("attdef", [(0, "ATTDEF"), (8, "0"), (39, 2), (48, 4), (10, 0), (20, 0), (40, 1), (1, "d"), (3, "p"),
                (2, "TAG"), (70, 0)], 2.0),
    ("3dface", [(0, "3DFACE"), (8, "0"), (48, 2), (10, 0), (20, 0), (30, 0), (11, 1), (21, 0), (31, 0),
                (12, 0), (22, 1), (32, 1), (13, 0), (23, 1), (33, 1)], None),
    ("ellipse", [(0, "ELLIPSE"), (8, "0"), (48, 2), (10, 0), (20, 0), (11, 2), (21, 0), (40, 0.5), (41, 0),
                 (42, 6.283185307179586)], None),
    ("mtext", [(0, "MTEXT"), (8, "0"), (48, 2), (10, 0), (20, 0), (40, 1), (1, "m")], None),
    ("insert with a thick attribute", [(0, "INSERT"), (8, "0"), (48, 2), (66, 1), (2, "B"), (10, 0), (20, 0),
                                       (0, "ATTRIB"), (8, "0"), (39, 3), (10, 0), (20, 0), (40, 1), (1, "v"),
                                       (2, "T"), (70, 0), (0, "SEQEND"), (8, "0")], None),
    ("plain values", [(0, "LINE"), (8, "0"), (39, 0), (48, 1), (10, 0), (20, 0), (11, 1), (21, 1)], None),
]
THICK_VERSIONS = ["r12", "r2000", "r2004", "r2018"]


@pytest.fixture(scope="module")
def thick_doc():
    block = [(0, "BLOCK"), (8, "0"), (2, "B"), (70, 0), (10, 0), (20, 0), (0, "ENDBLK"), (8, "0")]
    return _velmox.read(dxf_text([p for _, pairs, _ in THICK_CASES for p in pairs], block))


def scale_in(pairs):
    return next((float(v) for c, v in pairs if c == 48 and float(v) != 1.0), None)


@pytest.mark.parametrize("version", THICK_VERSIONS)
def test_thickness_and_linetype_scale_come_back(thick_doc, version):
    first = thick_doc.models[0]["entities"]
    assert len(first) == len(THICK_CASES)
    text = thick_doc.to_dxf(version)
    back = _velmox.read(text.encode("utf-8")).models[0]["entities"]
    assert len(back) == len(THICK_CASES)
    for (name, pairs, thick), e in zip(THICK_CASES, back):
        props = e.get("props") or {}
        assert props.get("dxf.thickness") == thick, (name, props)
        assert props.get("dxf.linetype_scale") == (None if version == "r12" else scale_in(pairs)), (name, props)
        if name.startswith("insert"):
            assert [a["tag"] for a in e["attributes"]] == ["T"]

    try:
        import ezdxf
    except ImportError:
        return
    import io
    theirs = ezdxf.read(io.StringIO(text, newline=None))
    assert not theirs.audit().errors
    found = list(theirs.modelspace())
    assert len(found) == len(THICK_CASES)
    for (name, pairs, thick), e in zip(THICK_CASES, found):
        if e.dxf.is_supported("thickness"):
            assert e.dxf.thickness == (thick or 0.0), name
        assert e.dxf.ltscale == (1.0 if version == "r12" else scale_in(pairs) or 1.0), name


def splines_of(doc):
    for owner in doc["models"] + doc["blocks"]:
        for e in flatten(owner["entities"]):
            if e["kind"]["type"] == "spline":
                yield e


def fit_key(kind):
    return tuple(round(c, 6) for p in kind["fit_points"] for c in p.values())


def interpolates(kind):
    """Does a stored cubic pass through its fit points at its inner knots?
    Not when its program fitted it within a tolerance of its own."""
    knots, fit = kind["knots"], kind["fit_points"]
    params = [knots[3]] + knots[4:-4] + [knots[-1]]
    if kind["degree"] != 3 or len(params) != len(fit):
        return False
    scale = max(abs(c) for p in kind["control_points"] for c in p.values())
    return all(math.dist(cubic_at(knots, kind["control_points"], u), list(p.values())) <= 1e-9 * scale
               for u, p in zip(params, fit))


# Sample drawings saved both as DWG and as DXF by their program.
SAVED_TWICE = [("dwg/AC1012/libredwg_example_r13.dwg", "dxf/ascii/AC1012/libredwg_example_r13.dxf"),
               ("dwg/AC1014/libredwg_example_r14.dwg", "dxf/ascii/AC1014/libredwg_example_r14.dxf"),
               ("dwg/AC1015/libredwg_example_2000.dwg", "dxf/binary/libredwg_example_2000.dxfb"),
               ("dwg/AC1032/libredwg_example_2018.dwg", "dxf/binary/libredwg_example_2018.dxfb")]


@pytest.mark.parametrize("dwg,dxf", SAVED_TWICE, ids=[d for d, _ in SAVED_TWICE])
def test_fitted_spline_is_the_one_its_drawing_program_stored(dwg, dxf):
    """The DWG keeps a spline as fit points and end tangents, the DXF also
    the control points and knots its program made of them. The cubic
    written for the DWG spline is that one, wherever that program's cubic
    passes through the fit points (in these drawings, the spline with both
    tangents; the other one was fitted within a tolerance of 1 unit)."""
    dwg, dxf = CORPUS / dwg, CORPUS / dxf
    assert dwg.is_file() and dxf.is_file(), "sample drawings not found"
    stored = {fit_key(e["kind"]): e["kind"] for e in splines_of(_velmox.read(str(dxf)).to_dict())
              if e["kind"]["control_points"] and e["kind"]["fit_points"]}
    source = _velmox.read(str(dwg))
    written = {fit_key(e["kind"]): e["kind"] for e in splines_of(_velmox.read(source.to_dxf().encode()).to_dict())}
    checked = 0
    for e in splines_of(source.to_dict()):
        key = fit_key(e["kind"])
        if e["kind"]["control_points"] or key not in stored or not interpolates(stored[key]):
            continue
        ours, theirs = written[key], stored[key]
        scale = max(abs(c) for p in theirs["control_points"] for c in p.values())
        assert close(ours["knots"], theirs["knots"], 1e-9 * scale)
        assert close(ours["control_points"], theirs["control_points"], 1e-9 * scale)
        checked += 1
    assert checked >= 1


def test_fitted_spline_without_tangents_is_the_one_its_drawing_program_stored():
    """A sample DXF stores an open spline of fit points without end tangents
    together with the control points and knots its program (not the one of
    the DWG samples) made of them. With those dropped, the cubic written is
    the stored one: natural ends."""
    path = CORPUS / "dxf/ascii/AC1024/qcad_entities.dxf"
    assert path.is_file(), "sample drawing not found"
    data = json.loads(_velmox.read(str(path)).to_json())
    stored = []
    for e in splines_of(data):
        k = e["kind"]
        if k["fit_points"] and k["control_points"] and not k["closed"] and interpolates(k):
            stored.append(dict(k))
            k["control_points"], k["knots"], k["weights"] = [], [], []
    assert len(stored) == 1
    back = _velmox.read(_velmox.Document.from_json(json.dumps(data)).to_dxf().encode()).to_dict()
    written = {fit_key(e["kind"]): e["kind"] for e in splines_of(back)}
    for theirs in stored:
        ours = written[fit_key(theirs)]
        scale = max(abs(c) for p in theirs["control_points"] for c in p.values())
        assert close(ours["knots"], theirs["knots"], 1e-12 * scale)
        assert close(ours["control_points"], theirs["control_points"], 1e-12 * scale)


# Sample drawings with splines of fit points alone, with both, one or no
# end tangents.
FIT_ONLY = ["dgn/v8/gdal_test_dgnv8.dgn", "dwg/AC1012/libredwg_example_r13.dwg",
            "dwg/AC1015/libredwg_2000_Spline.dwg", "dwg/AC1015/libredwg_2000_TS1.dwg",
            "dwg/AC1015/libredwg_example_2000.dwg", "dwg/AC1027/libredwg_2013_Spline.dwg",
            "dwg/AC1032/libredwg_example_2018.dwg"]


@pytest.mark.parametrize("version", VERSIONS)
@pytest.mark.parametrize("name", FIT_ONLY)
def test_fitted_splines_pass_through_their_fit_points_as_ezdxf_reads_them(name, version):
    """ezdxf, an independent reader, evaluates the cubic written for each
    spline of fit points alone: it passes through every fit point at its
    chord-length parameter, leaves each end along the tangent written there,
    and where none is written its second derivative is zero at that end."""
    import ezdxf
    from ezdxf.math import BSpline, Vec3
    path = CORPUS / name
    assert path.is_file(), "sample drawing not found"
    source = _velmox.read(str(path))
    fit_only = sum(1 for e in splines_of(source.to_dict()) if not e["kind"]["control_points"])
    theirs = ezdxf.read(io.StringIO(source.to_dxf(version), newline=None))
    found = [e for block in theirs.blocks for e in block.query("SPLINE") if len(e.fit_points)]
    assert fit_only >= 1 and len(found) == fit_only
    for e in found:
        fit, knots = Vec3.list(e.fit_points), list(e.knots)
        curve = BSpline(list(e.control_points), order=4, knots=knots)
        params = [0.0]
        for a, b in zip(fit, fit[1:]):
            params.append(params[-1] + (b - a).magnitude)
        scale = max(1.0, max(abs(c) for p in fit for c in p))
        assert math.isclose(knots[-1], params[-1], rel_tol=1e-12)
        for u, p in zip(params, fit):
            assert curve.point(u).isclose(p, abs_tol=1e-9 * scale), (name, u, p)
        bend = max(curve.derivative(u, 2)[2].magnitude for u in params)
        for u, code in ((params[0], "start_tangent"), (params[-1], "end_tangent")):
            _, first, second = curve.derivative(u, 2)
            if e.dxf.hasattr(code):
                tangent = Vec3(e.dxf.get(code))
                assert first.normalize().isclose(tangent.normalize(), abs_tol=1e-9), (name, code)
            else:
                assert second.magnitude <= 1e-9 * bend, (name, code, second)
