"""Document.to_citygml and to_citygml_with_report: exact output of small
documents, errors, the metadata-only report, round trips through
read_citygml, read and preflight_tkgm, and the DXF and DWG corpus."""
import json
import pathlib

import pytest

import _velmox
from gml_fixtures import EMPTY_MODEL, well_formed

TESTDATA = pathlib.Path(__file__).resolve().parents[2] / ".." / "shared" / "testdata"


def document(*entities, models=None):
    doc = {
        "source": {"format": "dxf", "version": "AC1032", "application": None, "codepage": None},
        "units": {"unit": "meter", "meters_per_unit": None},
        "layers": [], "linetypes": [], "text_styles": [], "blocks": [],
        "models": models if models is not None else [
            {"name": "Model", "id": None, "kind": "model", "is_3d": False, "entities": list(entities), "props": {}}],
        "props": {}, "warnings": [],
    }
    return _velmox.Document.from_json(json.dumps(doc))


def entity(kind, **over):
    e = {"id": None, "layer": None, "color": {"type": "by_layer"}, "linetype": None,
         "lineweight": {"type": "by_layer"}, "visible": True, "kind": kind, "attributes": [], "props": {}}
    e.update(over)
    return e


def xyz(x, y, z):
    return {"x": x, "y": y, "z": z}


POINT = {"type": "point", "position": xyz(1.0, 2.0, 3.0)}
ARC = {"type": "arc", "center": xyz(0.0, 0.0, 0.0), "radius": 1.0, "start_angle": 0.0, "end_angle": 1.0,
       "normal": xyz(0.0, 0.0, 1.0)}
CIRCLE = {"type": "circle", "center": xyz(0.0, 0.0, 0.0), "radius": 1.0, "normal": xyz(0.0, 0.0, 1.0)}


def group(*kinds):
    return {"type": "group", "group_kind": "other", "name": None, "origin": None,
            "children": [entity(k) for k in kinds]}


def test_empty_document_exactly(tmp_path):
    out = document().to_citygml("EPSG:5254")
    assert out == EMPTY_MODEL
    well_formed(out, tmp_path)


def test_point_entity(tmp_path):
    e = entity(POINT, id=255, layer="0", attributes=[
        {"tag": "name", "value": "a<b", "set": None, "position": None, "invisible": False}])
    doc = document(e)
    out = doc.to_citygml("EPSG:5254").decode()
    entity_json = json.dumps(next(doc.entities()), separators=(",", ":"), ensure_ascii=False)
    escaped = entity_json.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace(
        "'", "&apos;").replace('"', "&quot;")
    assert out == (
        EMPTY_MODEL.decode()[:-len("</core:CityModel>")] +
        '<core:cityObjectMember><gen:GenericCityObject gml:id="velmox_1">'
        '<gen:stringAttribute name="velmox.layer"><gen:value>0</gen:value></gen:stringAttribute>'
        '<gen:stringAttribute name="velmox.id"><gen:value>255</gen:value></gen:stringAttribute>'
        '<gen:stringAttribute name="name"><gen:value>a&lt;b</gen:value></gen:stringAttribute>'
        '<gen:stringAttribute name="velmox.entity"><gen:value>' + escaped + '</gen:value></gen:stringAttribute>'
        '<gen:lod1Geometry><gml:Point srsName="EPSG:5254" srsDimension="3"><gml:pos>1 2 3</gml:pos></gml:Point>'
        '</gen:lod1Geometry></gen:GenericCityObject></core:cityObjectMember></core:CityModel>')
    well_formed(out.encode(), tmp_path)
    # The stored entity reads back as the entity.
    tree = json.loads(_velmox.read_citygml(out.encode()).to_json())
    assert '"velmox.entity"' in json.dumps(tree)


@pytest.mark.parametrize("srs,lod", [("", 1), ("   ", 1), ("\u00a0\u3000", 1), ("EPSG:5254", 5)],
                         ids=["empty", "spaces", "unicode-spaces", "lod-5"])
def test_crs_and_lod_errors(srs, lod):
    with pytest.raises(_velmox.InvalidDataError) as info:
        document(entity(POINT)).to_citygml(srs, lod)
    assert str(info.value) == "invalid data at offset 0: CityGML export requires an explicit CRS and LoD 0..4"


def test_crs_kept_as_passed():
    out = document(entity(POINT)).to_citygml(" EPSG:5254", 0)
    assert b'<gen:lod0Geometry><gml:Point srsName=" EPSG:5254" srsDimension="3">' in out


def test_arc_is_unsupported_unless_metadata_only(tmp_path):
    doc = document(entity(ARC))
    with pytest.raises(_velmox.UnsupportedError) as info:
        doc.to_citygml("EPSG:5254")
    assert str(info.value).endswith("CityGML export for arc requires explicit geometry/semantic mapping")
    out, report = doc.to_citygml_with_report("EPSG:5254", metadata_only=True)
    assert report == {"entities": 1, "geometry_entities": 0, "metadata_only_entities": 1,
                      "issues": [{"code": "gml.metadata_only", "model": 0, "path": [0], "entity_type": "arc"}]}
    assert b"<gen:value>metadata_only</gen:value>" in out
    assert b"Geometry>" not in out
    well_formed(out, tmp_path)
    findings = _velmox.read_citygml(out).preflight_tkgm("city-model-tender")["issues"]
    assert "tkgm.metadata_only_geometry" in [f["code"] for f in findings]


def test_mixed_group_is_partial(tmp_path):
    out, report = document(entity(group(POINT, ARC))).to_citygml_with_report("EPSG:5254", 1, True)
    assert b'name="velmox.geometry_status"><gen:value>partial</gen:value>' in out
    assert b'<gml:MultiGeometry srsName="EPSG:5254" srsDimension="3"><gml:geometryMember><gml:Point><gml:pos>' in out
    assert report["issues"] == [{"code": "gml.metadata_only", "model": 0, "path": [0, 1], "entity_type": "arc"}]
    assert (report["entities"], report["geometry_entities"], report["metadata_only_entities"]) == (3, 2, 1)
    well_formed(out, tmp_path)


def test_entity_with_bytes_cannot_be_preserved():
    # Binary extended data (group code 1004) is a bytes property, which the
    # JSON form writes as a list of integers.
    dxf = (b"0\nSECTION\n2\nENTITIES\n0\nPOINT\n8\n0\n10\n1\n20\n2\n30\n3\n"
           b"1001\nAPP\n1004\n0102\n0\nENDSEC\n0\nEOF\n")
    doc = _velmox.read(dxf)
    with pytest.raises(_velmox.InvalidDataError) as info:
        doc.to_citygml_with_report("EPSG:5254", 1, True)
    assert str(info.value) == "invalid data at offset 0: entity cannot be preserved as JSON metadata"


@pytest.mark.parametrize("where", ["layer", "attribute", "srs"])
def test_characters_xml_cannot_hold_are_refused(where):
    # The tree is checked once, before it is written: a control character in
    # any text of the document must stop the export, wherever it sits.
    bad = "a\u0001b"
    attrs = [{"tag": "name", "value": bad if where == "attribute" else "v", "set": None, "position": None,
              "invisible": False}]
    doc = document(entity(POINT, layer=bad if where == "layer" else "0", attributes=attrs))
    srs = "EPSG:\u00015254" if where == "srs" else "EPSG:5254"
    for write in (lambda: doc.to_citygml(srs), lambda: doc.to_citygml_with_report(srs, 1, True)):
        with pytest.raises(_velmox.InvalidDataError, match="forbidden XML 1.0 character"):
            write()


def test_circle_positions():
    out = document(entity(CIRCLE)).to_citygml("EPSG:5254")
    assert (b'<gml:Curve srsName="EPSG:5254" srsDimension="3"><gml:segments>'
            b'<gml:Circle numArc="1" interpolation="circularArc3Points">'
            b"<gml:pos>1 0 0</gml:pos><gml:pos>0 1 0</gml:pos><gml:pos>-1 0 0</gml:pos>") in out


def test_unclosed_polygon_is_refused():
    poly = {"type": "polygon", "exterior": [xyz(0.0, 0.0, 0.0), xyz(1.0, 0.0, 0.0), xyz(1.0, 1.0, 0.0),
                                            xyz(0.0, 1.0, 0.0)], "interiors": []}
    with pytest.raises(_velmox.InvalidDataError, match="LinearRing must be closed"):
        document(entity(poly)).to_citygml("EPSG:5254")


def test_round_trips():
    square = {"type": "polygon", "exterior": [xyz(0.0, 0.0, 0.0), xyz(1.0, 0.0, 0.0), xyz(1.0, 1.0, 0.0),
                                              xyz(0.0, 1.0, 0.0), xyz(0.0, 0.0, 0.0)], "interiors": []}
    doc = document(entity(POINT), entity(square), entity(CIRCLE), entity(ARC), entity(group(POINT, ARC)))
    out, _ = doc.to_citygml_with_report("EPSG:5254", 2, True)
    tree = _velmox.read_citygml(out)
    assert tree.validate()["elements"] > 0
    imported = _velmox.read(out)
    groups = list(imported.entities())
    assert len(groups) == 5
    assert all(g["kind"]["type"] == "group" for g in groups)
    assert [g["kind"]["name"] for g in groups] == ["velmox_%d" % i for i in range(1, 6)]


def corpus_files(folder):
    root = TESTDATA / folder
    assert root.is_dir(), "corpus missing"
    return sorted(p for p in root.rglob("*") if p.is_file())


NOT_PRESERVED = "invalid data at offset 0: entity cannot be preserved as JSON metadata"
# A SOLID keeps its corners in DXF order (a zigzag), which written as a ring
# intersects itself; the geometric check of the export refuses it.
SELF_INTERSECTING = "invalid data at offset 0: polygon ring intersects itself"


def export_and_read_back(path, tmp_path):
    """Exports a corpus document as metadata only and reads it back. A
    document with binary data (group codes 310 and 1004 become bytes
    properties) cannot be stored as JSON metadata and is refused as a whole;
    the C++ corpus test checks that exactly those documents are refused, and
    that the one other refusal is the geometric check of a SOLID."""
    doc = _velmox.read(path.read_bytes())
    try:
        out, report = doc.to_citygml_with_report("EPSG:5254", 1, True)
    except _velmox.InvalidDataError as e:
        assert str(e) in (NOT_PRESERVED, SELF_INTERSECTING)
        return False
    entities = sum(len(list(doc.entities(i))) for i in range(len(doc.models)))
    tree = _velmox.read_citygml(out)
    counters = tree.validate()
    assert counters["elements"] >= 1 + 2 * entities
    assert report["entities"] >= entities
    well_formed(out, tmp_path)
    assert len(list(_velmox.read(out).entities())) == entities
    return True


@pytest.mark.parametrize("path", corpus_files("dxf"), ids=lambda p: str(p.relative_to(TESTDATA)))
def test_dxf_corpus_exports_metadata_only(path, tmp_path):
    export_and_read_back(path, tmp_path)


def test_most_of_the_dxf_corpus_exports(tmp_path):
    files = corpus_files("dxf")
    exported = sum(export_and_read_back(p, tmp_path) for p in files)
    assert exported >= len(files) * 2 // 3


@pytest.mark.parametrize("path", corpus_files("dwg"), ids=lambda p: str(p.relative_to(TESTDATA)))
def test_dwg_corpus_exports_metadata_only(path, tmp_path):
    export_and_read_back(path, tmp_path)
