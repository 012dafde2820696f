"""Every DXF file of the sample corpus, read and written again in each of
the seven versions: ezdxf (an independent reader, used as a black box)
audits the output without errors, GDAL opens it, and our own reader finds
the same layers, lines, points and entity counts per model as in the first
read, once the conversions that a version needs are taken into account."""
import collections
import io
import math
import pathlib
import subprocess

import pytest

import _velmox

import ezdxf  # noqa: E402
from ezdxf import recover  # noqa: E402

CORPUS = pathlib.Path(__file__).resolve().parents[2].parent / "shared" / "testdata" / "dxf"
FILES = sorted(p for p in CORPUS.rglob("*") if p.is_file()) if CORPUS.is_dir() else []
IDS = [str(p.relative_to(CORPUS)) for p in FILES]
VERSIONS = ["r12", "r2000", "r2004", "r2007", "r2010", "r2013", "r2018"]

# Re-read kinds that our reader may still leave as unknown records, by the
# kind they stand for.
UNKNOWN_AS = {
    "dxf.POLYLINE": "polyline", "dxf.LWPOLYLINE": "polyline", "dxf.TEXT": "text", "dxf.MTEXT": "m_text",
    "dxf.INSERT": "insert", "dxf.HATCH": "hatch", "dxf.DIMENSION": "dimension", "dxf.LEADER": "leader",
    "dxf.IMAGE": "image", "dxf.VIEWPORT": "viewport", "dxf.SPLINE": "spline", "dxf.ELLIPSE": "ellipse",
}
# Polyface meshes and polylines are both POLYLINE records; they are counted together.
CANON = {"mesh": "polyline"}


@pytest.fixture(scope="module", params=FILES, ids=IDS)
def sample(request):
    """The first read and its output in every version, written once."""
    doc = _velmox.read(str(request.param))
    return doc, {v: doc.to_dxf(v) for v in VERSIONS}


def test_corpus_is_there():
    assert len(FILES) >= 40, f"sample corpus not found under {CORPUS}"


def flatten(entities, depth=0):
    for e in entities:
        yield e
        if e["kind"]["type"] == "group" and depth < 64:
            yield from flatten(e["kind"]["children"], depth + 1)


def block_names(doc):
    return {b["name"].casefold() for b in doc.blocks}


def written_kinds(e, r12, paper, blocks):
    """The entity kinds that writing `e` produces, as our reader names them."""
    k = e["kind"]
    t = k["type"]
    if t == "group":
        return []
    if t == "unknown":
        tag = e["props"].get("dxf.attdef.tag")
        return ["unknown:dxf.ATTDEF"] if k["type_name"] == "dxf.ATTDEF" and isinstance(tag, str) else []
    if t == "insert" and k["block"].casefold() not in blocks:
        return []
    if t == "dimension" and k["dimension_type"] in ("arc_length", "other"):
        return []
    if t == "viewport" and not paper:
        return []
    if not r12:
        return ["hatch" if t == "polygon" else t]
    if t in ("ellipse", "spline", "leader"):
        return ["polyline"]
    if t == "m_text":
        lines = k["plain"].split("\n") if k["plain"] else k["value"].split("\\P")
        return ["text"] * len(lines)
    if t == "image":
        return []
    if t == "polygon":
        return ["polyline"] * sum(1 for ring in [k["exterior"], *k["interiors"]] if ring)
    if t == "hatch":
        out = []
        for loop in k["loops"]:
            for edge in loop["edges"]:
                out.append({"line": "line", "arc": "arc"}.get(edge["type"], "polyline"))
        return out
    return [t]


def canon(kind):
    return CANON.get(kind, kind)


def expected_counts(doc, version):
    r12 = version == "r12"
    blocks = block_names(doc)
    model_index = next((i for i, m in enumerate(doc.models) if m["kind"] == "model"), None)
    model_space = collections.Counter()
    papers = []
    for i, m in enumerate(doc.models):
        c = collections.Counter()
        for e in flatten(m["entities"]):
            c.update(canon(k) for k in written_kinds(e, r12, i != model_index, blocks))
        if i == model_index:
            model_space = c
        else:
            papers.append(c)
    if r12:
        papers = [sum(papers, collections.Counter())]
    return [model_space] + (papers or [collections.Counter()])


def reread_counts(doc):
    out = []
    for m in doc.models:
        c = collections.Counter()
        for e in m["entities"]:
            t = e["kind"]["type"]
            if t == "unknown":
                name = e["kind"]["type_name"]
                t = UNKNOWN_AS.get(name, "unknown:" + name)
            c[canon(t)] += 1
        out.append(c)
    return out


def ezdxf_audit(text, version):
    """ezdxf's audit errors. Before R2007 characters outside ASCII are written
    as \\U+XXXX escapes, which ezdxf 0.18 does not decode in symbol names: it
    reports such names as invalid, and its strict reader refuses them on a
    SEQEND, where its recover mode reads them."""
    try:
        doc = ezdxf.read(io.StringIO(text, newline=None))
    except ezdxf.DXFValueError as e:
        assert version in VERSIONS[:3] and "\\U+" in str(e), e
        doc, _ = recover.read(io.BytesIO(text.encode("ascii")))
    errors = [e.message for e in doc.audit().errors]
    if version in VERSIONS[:3]:
        errors = [m for m in errors if "\\U+" not in m]
    return doc, errors


@pytest.mark.parametrize("version", VERSIONS)
def test_ezdxf_audits_without_errors(sample, version):
    doc, texts = sample
    theirs, errors = ezdxf_audit(texts[version], version)
    assert errors == []
    assert theirs.dxfversion == {"r12": "AC1009", "r2000": "AC1015", "r2004": "AC1018", "r2007": "AC1021",
                                 "r2010": "AC1024", "r2013": "AC1027", "r2018": "AC1032"}[version]


@pytest.mark.parametrize("version", VERSIONS)
def test_reread_gives_the_same_entity_counts_per_model(sample, version):
    doc, texts = sample
    back = _velmox.read(texts[version].encode("utf-8"))
    expected = expected_counts(doc, version)
    got = reread_counts(back)
    got += [collections.Counter()] * (len(expected) - len(got))
    assert got[:len(expected)] == expected
    assert not any(sum(c.values()) for c in got[len(expected):])


RESERVED = set('",/:;<=>?\\`|')


def clean(name):
    chars = [("_" if (c in RESERVED or (c == "*" and i) or ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F) else c)
             for i, c in enumerate(name)]
    s = "".join(chars[:255]).strip()
    return s or "_"


def r12_points_and_lines(entities):
    """The points and lines that R12 output holds, in order: R12 has no HATCH,
    so each line edge of a hatch's loops comes back as a line of its own, with
    the hatch's layer and colour, where the hatch stood (arc and polyline
    edges, and the rings of polygons, come back as arcs and polylines)."""
    out = []
    for e in flatten(entities):
        t = e["kind"]["type"]
        if t in ("point", "line"):
            out.append(e)
        elif t == "hatch":
            for loop in e["kind"]["loops"]:
                for edge in loop["edges"]:
                    if edge["type"] == "line":
                        out.append({**e, "kind": {"type": "line", "start": edge["start"], "end": edge["end"]}})
    return out


@pytest.mark.parametrize("version", VERSIONS)
def test_reread_gives_the_same_layers_lines_and_points(sample, version):
    doc, texts = sample
    back = _velmox.read(texts[version].encode("utf-8"))
    ours = {layer["name"].casefold(): layer for layer in back.layers}
    for layer in doc.layers:
        name = clean(layer["name"])
        assert name.casefold() in ours, name
    registered = {}
    for layer in back.layers:
        registered.setdefault(layer["name"].casefold(), layer["name"])

    def points_and_lines(d, model):
        return [e for e in flatten(d.models[model]["entities"]) if e["kind"]["type"] in ("point", "line")]

    model_index = next((i for i, m in enumerate(doc.models) if m["kind"] == "model"), None)
    assert model_index is not None, "every corpus drawing has a model space"
    before = points_and_lines(doc, model_index)
    if version == "r12":
        before = r12_points_and_lines(doc.models[model_index]["entities"])
    after = points_and_lines(back, 0)
    assert [e["kind"] for e in after] == [e["kind"] for e in before]
    for b, a in zip(before, after):
        assert a["layer"] == registered[clean(b["layer"] or "0").casefold()]
        if b["color"]["type"] == "rgb" and version in ("r12", "r2000"):
            assert a["color"]["type"] == "aci"
        elif b["color"] == {"type": "aci", "index": 0}:
            assert a["color"]["type"] in ("aci", "by_block")
        else:
            assert a["color"] == b["color"]


@pytest.mark.parametrize("version", VERSIONS)
def test_gdal_opens_the_output(sample, version, tmp_path):
    from osgeo import ogr
    _doc, texts = sample
    path = tmp_path / "out.dxf"
    path.write_text(texts[version], encoding="utf-8", newline="")
    ds = ogr.Open(str(path))
    assert ds is not None and ds.GetDriver().GetName() == "DXF"
    assert ds.GetLayerByName("entities") is not None


def test_ogrinfo_lists_the_layer_of_the_latest_version(sample, tmp_path):
    _doc, texts = sample
    path = tmp_path / "out.dxf"
    path.write_text(texts["r2018"], encoding="utf-8", newline="")
    run = subprocess.run(["ogrinfo", "-ro", "-q", str(path)], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert "1: entities" in run.stdout


def same(a, b):
    """Equal JSON values, doubles within a relative 1e-9."""
    if isinstance(a, float) or isinstance(b, float):
        if not isinstance(a, (int, float)) or not isinstance(b, (int, float)):
            return False
        return math.isclose(a, b, rel_tol=1e-9, abs_tol=1e-9) or (math.isnan(a) and math.isnan(b))
    if isinstance(a, dict):
        return isinstance(b, dict) and a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return isinstance(b, list) and len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return a == b


# Kinds written in R2000 and later as the records they were read from.
SAME_KINDS = {"point", "line", "circle", "arc", "ellipse", "polyline", "spline", "text", "m_text", "insert",
              "leader", "image", "hatch", "mesh", "face"}


@pytest.mark.parametrize("version", ["r2000", "r2018"])
def test_model_space_geometry_comes_back(sample, version):
    doc, texts = sample
    model_index = next((i for i, m in enumerate(doc.models) if m["kind"] == "model"), None)
    assert model_index is not None, "every corpus drawing has a model space"
    blocks = block_names(doc)
    back = _velmox.read(texts[version].encode("utf-8"))
    before = [e["kind"] for e in flatten(doc.models[model_index]["entities"])
              if e["kind"]["type"] in SAME_KINDS and written_kinds(e, False, False, blocks)]
    after = [e["kind"] for e in back.models[0]["entities"] if e["kind"]["type"] in SAME_KINDS]
    assert len(after) == len(before)
    for b, a in zip(before, after):
        assert same(a, b), (b, a)
