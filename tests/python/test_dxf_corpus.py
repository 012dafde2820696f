"""Every DXF file of the sample corpus reads, and its entity kinds match,
model by model, what ezdxf (an independent reader, used here as a black
box) finds of the same DXF types in the same layout."""
import collections
import json
import pathlib

import pytest

import _velmox

import ezdxf  # noqa: E402
from ezdxf import recover  # noqa: E402

CORPUS = pathlib.Path(__file__).resolve().parents[2].parent / "shared" / "testdata" / "dxf"
FILES = sorted(p for p in CORPUS.rglob("*") if p.is_file()) if CORPUS.is_dir() else []

# Our entity kinds and the DXF types they come from. POLYLINE meshes are
# told apart by ezdxf's own flags (see ezdxf_counts).
KINDS = {
    "point": {"POINT"},
    "line": {"LINE"},
    "circle": {"CIRCLE"},
    "arc": {"ARC"},
    "ellipse": {"ELLIPSE"},
    "face": {"3DFACE", "SOLID", "TRACE"},
    "polyline": {"LWPOLYLINE", "POLYLINE"},
    "mesh": set(),
    "spline": {"SPLINE"},
    "text": {"TEXT"},
    "m_text": {"MTEXT"},
    "insert": {"INSERT"},
    "hatch": {"HATCH"},
    "dimension": {"DIMENSION"},
    "leader": {"LEADER"},
    "image": {"IMAGE"},
    "viewport": {"VIEWPORT"},
}
MODELLED = set().union(*KINDS.values())


def our_counts(model):
    c = collections.Counter(e["kind"]["type"] for e in model["entities"])
    return {k: c[k] for k in KINDS}


def ezdxf_counts(layout):
    c = collections.Counter()
    for e in layout:
        t = e.dxftype()
        if t == "POLYLINE" and (e.is_poly_face_mesh or e.is_polygon_mesh):
            c["mesh"] += 1
        elif t == "MTEXT" and e.has_columns:
            # ezdxf folds the linked column records of an R2000 multi-column
            # text into their first record; each is an entity of its own here.
            c["m_text"] += 1 + len(e._columns.linked_columns)
        else:
            for kind, types in KINDS.items():
                if t in types:
                    c[kind] += 1
    return {k: c[k] for k in KINDS}


def ezdxf_layouts(path, doc):
    """ezdxf's kind counts per layout, under our model names."""
    try:
        theirs = ezdxf.readfile(str(path))
    except (ezdxf.DXFStructureError, ezdxf.DXFValueError):
        # The strict reader refuses two of the oldest ASCII files (a missing y
        # coordinate in AC1003, an escaped layer name on a SEQEND); its
        # recover mode reads them.
        theirs, _auditor = recover.readfile(str(path))
    layouts = {layout.name: ezdxf_counts(layout) for layout in theirs.layouts}
    # R12 has a single paper space, which we name "Paper Space" and ezdxf
    # names "Layout1".
    if doc.version <= "AC1009" and "Layout1" in layouts:
        layouts["Paper Space"] = layouts.pop("Layout1")
    return layouts


@pytest.fixture(scope="module", params=FILES, ids=[str(p.relative_to(CORPUS)) for p in FILES])
def sample(request):
    path = request.param
    doc = _velmox.read(str(path))
    return path, doc, ezdxf_layouts(path, doc)


def test_corpus_is_there():
    assert len(FILES) >= 40, f"sample corpus not found under {CORPUS}"


def test_reads_as_dxf(sample):
    path, doc, _theirs = sample
    assert doc.format == "dxf"
    assert doc.version.startswith("AC")
    assert repr(_velmox.read(path.read_bytes())) == repr(doc)
    codes = {w["code"] for w in doc.warnings}
    assert codes <= {"dxf.codepage", "dxf.unknown_entity"}, codes
    assert doc.models[0]["name"] == "Model"


def test_kinds_match_ezdxf_per_layout(sample):
    _path, doc, theirs = sample
    their_layouts = dict(theirs)
    for model in doc.models:
        name = model["name"]
        assert name in their_layouts, f"model {name!r} has no ezdxf layout"
        assert our_counts(model) == their_layouts.pop(name), name
    # ezdxf always lists a paper-space layout; we make a model only for a
    # LAYOUT object or for paper-space entities. What is left must be empty.
    for name, counts in their_layouts.items():
        assert not any(counts.values()), f"ezdxf layout {name!r} holds {counts}"


def test_no_modelled_type_is_unknown(sample):
    _path, doc, _theirs = sample
    unknown = {e["kind"]["type_name"] for m in doc.models for e in m["entities"] if e["kind"]["type"] == "unknown"}
    unknown |= {e["kind"]["type_name"] for b in doc.blocks for e in b["entities"] if e["kind"]["type"] == "unknown"}
    assert not {name.removeprefix("dxf.") for name in unknown} & MODELLED
    for w in doc.warnings:
        if w["code"] == "dxf.unknown_entity":
            assert w["message"].split()[2] not in MODELLED, w["message"]


def test_entities_cover_every_kind_and_pretty_json_parses(sample):
    _path, doc, theirs = sample
    for index, model in enumerate(doc.models):
        ents = list(doc.entities(index))
        assert ents == model["entities"]
        kinds = {e["kind"]["type"] for e in ents}
        held = {k for k, n in theirs[model["name"]].items() if n}
        assert kinds - {"unknown"} == held, model["name"]
    parsed = json.loads(doc.to_json(pretty=True))
    assert parsed == json.loads(doc.to_json())
    assert len(parsed["models"]) == len(doc.models)
