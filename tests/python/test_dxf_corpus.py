"""Every DXF file of the sample corpus reads, and the entity kinds built so
far match, model by model, what ezdxf (an independent reader, used here as
a black box) finds of the same DXF types in the same layout."""
import collections
import pathlib

import pytest

import _velmox

ezdxf = pytest.importorskip("ezdxf")
from ezdxf import recover  # noqa: E402  (after the importorskip)

CORPUS = pathlib.Path(__file__).resolve().parents[2].parent / "shared" / "testdata" / "dxf"
FILES = sorted(p for p in CORPUS.rglob("*") if p.is_file()) if CORPUS.is_dir() else []

# Our entity kinds and the DXF types they come from.
KINDS = {
    "point": {"POINT"},
    "line": {"LINE"},
    "circle": {"CIRCLE"},
    "arc": {"ARC"},
    "ellipse": {"ELLIPSE"},
    "face": {"3DFACE", "SOLID", "TRACE"},
}


def our_counts(model):
    c = collections.Counter(e["kind"]["type"] for e in model["entities"])
    return {k: c[k] for k in KINDS}


def ezdxf_counts(layout):
    c = collections.Counter(e.dxftype() for e in layout)
    return {k: sum(c[t] for t in types) for k, types in KINDS.items()}


@pytest.fixture(scope="module", params=FILES, ids=[str(p.relative_to(CORPUS)) for p in FILES])
def sample(request):
    path = request.param
    return path, _velmox.read(str(path))


def test_corpus_is_there():
    assert len(FILES) >= 40, f"sample corpus not found under {CORPUS}"


def test_reads_as_dxf(sample):
    path, doc = sample
    assert doc.format == "dxf"
    assert doc.version.startswith("AC")
    assert repr(_velmox.read(path.read_bytes())) == repr(doc)
    codes = {w["code"] for w in doc.warnings}
    assert codes <= {"dxf.codepage", "dxf.unknown_entity"}, codes
    assert doc.models[0]["name"] == "Model"


def test_kinds_match_ezdxf_per_layout(sample):
    path, doc = sample
    try:
        theirs = ezdxf.readfile(str(path))
    except (ezdxf.DXFStructureError, ezdxf.DXFValueError):
        # The strict reader refuses two of the oldest ASCII files (a missing y
        # coordinate in AC1003, an escaped layer name on a SEQEND); its
        # recover mode reads them.
        theirs, _auditor = recover.readfile(str(path))
    their_layouts = {layout.name: ezdxf_counts(layout) for layout in theirs.layouts}
    legacy = doc.version <= "AC1009"
    for model in doc.models:
        name = model["name"]
        # R12 has a single paper space, which we name "Paper Space" and
        # ezdxf names "Layout1".
        if legacy and name == "Paper Space":
            name = "Layout1"
        assert name in their_layouts, f"model {model['name']!r} has no ezdxf layout"
        assert our_counts(model) == their_layouts.pop(name), model["name"]
    # ezdxf always lists a paper-space layout; we make a model only for a
    # LAYOUT object or for paper-space entities. What is left must be empty.
    for name, counts in their_layouts.items():
        assert not any(counts.values()), f"ezdxf layout {name!r} holds {counts}"
