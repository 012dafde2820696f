"""The entities of every DXF file of the sample corpus carry the values that
ezdxf (an independent reader, used here as a black box) reads from the same
records: world positions and vertices, texts, block names and attributes,
spline knots, hatch boundaries, dimension points and types, image paths.

Entities are compared pairwise in file order, layout by layout and block
by block."""
import math
import pathlib

import pytest

import _velmox

import ezdxf  # noqa: E402
from ezdxf import recover  # noqa: E402

CORPUS = pathlib.Path(__file__).resolve().parents[2].parent / "shared" / "testdata" / "dxf"
FILES = sorted(p for p in CORPUS.rglob("*") if p.is_file()) if CORPUS.is_dir() else []
DIMENSION_TYPES = ["linear", "aligned", "angular", "diameter", "radius", "angular3_point", "ordinate", "arc_length"]


def xyz(d):
    return (d["x"], d["y"], d["z"])


def assert_close(ours, theirs, what):
    ours, theirs = list(ours), [tuple(t) for t in theirs]
    assert len(ours) == len(theirs), what
    for a, b in zip(ours, theirs):
        assert a == pytest.approx(b, rel=1e-12, abs=1e-12), what


def check_polyline(kind, e):
    if e.dxftype() == "LWPOLYLINE":
        points = list(e.vertices_in_wcs())
    else:
        # Spline frame control points are not vertices; a 2D polyline's
        # non-zero elevation stands for every vertex z.
        locations = [v.dxf.location for v in e.vertices if not v.dxf.flags & 16]
        if e.is_3d_polyline:
            points = locations
        else:
            elevation = e.dxf.elevation.z
            points = e.ocs().points_to_wcs([(p.x, p.y, elevation or p.z) for p in locations])
    assert_close([xyz(v["position"]) for v in kind["vertices"]], points, "vertices")
    assert kind["closed"] == e.is_closed


def check_mesh(kind, e):
    ours = [xyz(v) for v in kind["vertices"]]
    if e.is_poly_face_mesh:
        from ezdxf.render import MeshBuilder

        assert_close(ours, [v.dxf.location for v in e.vertices if v.dxf.flags & 64], "mesh vertices")
        # MeshBuilder renumbers the vertices: faces are compared by their
        # corners. It keeps faces of one or two indices; a face here has three
        # or more.
        mesh = MeshBuilder.from_polyface(e)
        theirs = [[tuple(mesh.vertices[i]) for i in f] for f in mesh.faces if len(f) >= 3]
        assert [[ours[i] for i in f] for f in kind["faces"]] == [[pytest.approx(c) for c in f] for f in theirs]
    else:
        assert_close(ours, [v.dxf.location for v in e.vertices if not v.dxf.flags & 16], "grid vertices")


def check_spline(kind, e):
    assert kind["degree"] == e.dxf.degree
    assert kind["knots"] == pytest.approx(list(e.knots))
    assert kind["weights"] == pytest.approx(list(e.weights))
    assert_close([xyz(p) for p in kind["control_points"]], e.control_points, "control points")
    assert_close([xyz(p) for p in kind["fit_points"]], e.fit_points, "fit points")


def check_text(kind, e):
    assert kind["value"] == e.dxf.text
    ocs = e.ocs()
    halign, valign = e.dxf.get("halign", 0), e.dxf.get("valign", 0)
    place = e.dxf.insert
    if (halign or valign) and halign not in (3, 5) and e.dxf.hasattr("align_point"):
        place = e.dxf.align_point
    assert_close([xyz(kind["position"])], [ocs.to_wcs(place)], "text position")
    assert kind["rotation"] == pytest.approx(math.radians(e.dxf.get("rotation", 0.0)))


def check_mtext(kind, e):
    # ASCII DXF writes a caret as "^ " (caret notation); ezdxf keeps the space.
    assert kind["value"] == e.text.replace("^ ", "^")
    assert_close([xyz(kind["position"])], [e.dxf.insert], "mtext position")
    turn = (kind["rotation"] - math.radians(e.get_rotation())) % (2 * math.pi)
    assert min(turn, 2 * math.pi - turn) == pytest.approx(0.0, abs=1e-9)


def check_insert(kind, e, entity):
    assert kind["block"] == e.dxf.name
    assert_close([xyz(kind["position"])], [e.ocs().to_wcs(e.dxf.insert)], "insert position")
    assert [(a["tag"], a["value"]) for a in entity["attributes"]] == [(a.dxf.tag, a.dxf.text) for a in e.attribs]


def check_hatch(kind, e):
    assert (kind["pattern"] or "") == e.dxf.pattern_name
    assert kind["solid"] == bool(e.dxf.solid_fill)
    assert len(kind["loops"]) == len(e.paths)
    for loop, path in zip(kind["loops"], e.paths):
        if type(path).__name__ == "PolylinePath":
            (edge,) = loop["edges"]
            assert [v["position"]["x"] for v in edge["vertices"]] == pytest.approx([v[0] for v in path.vertices])
            assert [v["bulge"] for v in edge["vertices"]] == pytest.approx([v[2] for v in path.vertices])
        else:
            assert [edge["type"] for edge in loop["edges"]] == [edge.type.name.lower() for edge in path.edges]


def check_dimension(kind, e):
    assert kind["dimension_type"] == DIMENSION_TYPES[e.dxf.dimtype & 7]
    assert_close([xyz(kind["points"][0])], [e.dxf.defpoint], "definition point")
    assert kind["block"] == e.dxf.get("geometry")


def check_leader(kind, e):
    assert_close([xyz(v) for v in kind["vertices"]], e.vertices, "leader vertices")


def check_image(kind, e):
    assert_close([xyz(kind["position"])], [e.dxf.insert], "image position")
    assert kind["path"] == (e.image_def.dxf.filename if e.image_def else None)


def check_viewport(kind, e):
    assert_close([xyz(kind["center"])], [e.dxf.center], "viewport center")
    assert (kind["width"], kind["height"]) == pytest.approx((e.dxf.width, e.dxf.height))


# The DXF types of each kind checked here.
TYPES = {
    "polyline": {"LWPOLYLINE", "POLYLINE"},
    "mesh": {"POLYLINE"},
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

CHECKS = {
    "polyline": check_polyline,
    "mesh": check_mesh,
    "spline": check_spline,
    "text": check_text,
    "m_text": check_mtext,
    "hatch": check_hatch,
    "dimension": check_dimension,
    "leader": check_leader,
    "image": check_image,
    "viewport": check_viewport,
}


@pytest.mark.parametrize("path", FILES, ids=[str(p.relative_to(CORPUS)) for p in FILES])
def test_values_match_ezdxf(path):
    doc = _velmox.read(str(path))
    try:
        theirs = ezdxf.readfile(str(path))
    except (ezdxf.DXFStructureError, ezdxf.DXFValueError):
        theirs, _auditor = recover.readfile(str(path))
    layouts = {layout.name: list(layout) for layout in theirs.layouts}
    pairs = []
    for index, model in enumerate(doc.models):
        name = "Layout1" if doc.version <= "AC1009" and model["name"] == "Paper Space" else model["name"]
        pairs.append((list(doc.entities(index)), layouts[name]))
    for block in doc.blocks:
        pairs.append((block["entities"], list(theirs.blocks[block["name"]])))
    for ours, their_entities in pairs:
        if len(ours) != len(their_entities):
            # ezdxf folds the linked columns of an R2000 multi-column text.
            assert any(e.dxftype() == "MTEXT" and e.has_columns for e in their_entities)
            continue
        for entity, e in zip(ours, their_entities):
            kind = entity["kind"]
            if kind["type"] not in TYPES:
                continue
            assert e.dxftype() in TYPES[kind["type"]], (kind["type"], e.dxftype())
            if kind["type"] == "insert":
                check_insert(kind, e, entity)
            else:
                CHECKS[kind["type"]](kind, e)
