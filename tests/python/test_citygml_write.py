"""CityGmlDocument: to_gml, to_json and from_json, to_document and
preflight_tkgm, on crafted trees and on the CityGML corpus."""
import json
import pathlib

import pytest

import _velmox
from gml_fixtures import DECLARATIONS, EMPTY_MODEL, well_formed

TESTDATA = pathlib.Path(__file__).resolve().parents[2] / ".." / "shared" / "testdata"

CORE = "http://www.opengis.net/citygml/2.0"
GML = "http://www.opengis.net/gml"


def citygml(body):
    return ("<core:CityModel" + DECLARATIONS + ">" + body + "</core:CityModel>").encode()


def corpus():
    """The CityGML 2.0 files of the corpus that declare UTF-8."""
    rows = []
    for line in (TESTDATA / "MANIFEST.tsv").read_text(encoding="utf-8").splitlines():
        if line.startswith("citygml/") and "citygml ns 2.0; encoding utf-8" in line.lower():
            rows.append(line.split("\t")[0])
    return rows


def readable_corpus():
    files = corpus()
    assert files, "corpus missing"
    out = []
    for rel in files:
        out.append((rel, _velmox.read_citygml((TESTDATA / rel).read_bytes())))
    assert len(out) >= 5
    return out


# ---- to_gml ----

def test_minimal_city_model_exactly(tmp_path):
    doc = _velmox.read_citygml(EMPTY_MODEL)
    assert doc.to_gml() == EMPTY_MODEL
    well_formed(doc.to_gml(), tmp_path)


def test_escapes_read_back(tmp_path):
    doc = _velmox.read_citygml(citygml(
        '<gml:name a="t&#9;l&#10;c&#13;&lt;&quot;&apos;">x&#13;\ny&lt;&apos;&amp;&gt;</gml:name>'))
    out = doc.to_gml()
    assert b'a="t&#9;l&#10;c&#13;&lt;&quot;&apos;"' in out
    assert b"x&#13;\ny&lt;&apos;&amp;&gt;</gml:name>" in out
    assert _velmox.read_citygml(out).to_gml() == out
    well_formed(out, tmp_path)


def test_output_byte_limit():
    doc = _velmox.read_citygml(EMPTY_MODEL)
    exact = json.dumps({"limits": {"max_input_bytes": len(EMPTY_MODEL)}})
    assert doc.to_gml(exact) == EMPTY_MODEL
    below = json.dumps({"limits": {"max_input_bytes": len(EMPTY_MODEL) - 1}})
    with pytest.raises(OSError) as info:
        doc.to_gml(below)
    assert "XML output byte limit" in str(info.value)


def tree_with_child(qualified, namespace):
    tree = json.loads(_velmox.read_citygml(EMPTY_MODEL).to_json())
    tree["root"]["children"].append({"kind": "element", "value": {
        "name": {"qualified": qualified, "namespace": namespace}, "attributes": [], "children": []}})
    return _velmox.CityGmlDocument.from_json(json.dumps(tree))


@pytest.mark.parametrize("qualified,namespace,message", [
    ("foo:name", GML, "undeclared XML namespace prefix"),
    ("gml:name", CORE, "XML namespace declarations disagree with model names"),
], ids=["undeclared-prefix", "namespace-mismatch"])
def test_to_gml_refuses_names_that_do_not_read_back(qualified, namespace, message):
    doc = tree_with_child(qualified, namespace)
    with pytest.raises(_velmox.InvalidDataError) as info:
        doc.to_gml()
    assert str(info.value).endswith(message)


def test_comment_ending_in_hyphen_is_refused():
    tree = json.loads(_velmox.read_citygml(EMPTY_MODEL).to_json())
    tree["root"]["children"].append({"kind": "comment", "value": "a-"})
    with pytest.raises(_velmox.InvalidDataError, match="XML comment must not end with '-'"):
        _velmox.CityGmlDocument.from_json(json.dumps(tree)).to_gml()


def test_corpus_to_gml_is_a_fixed_point(tmp_path):
    # Geometry off: some files hold shells that the geometric check refuses.
    options = '{"geometry": false}'
    for rel, doc in readable_corpus():
        first = doc.to_gml(options)
        again = _velmox.read_citygml(first)
        assert again.to_gml(options) == first, rel
        well_formed(first, tmp_path)


# ---- JSON form ----

def test_corpus_json_round_trip():
    for rel, doc in readable_corpus():
        text = doc.to_json()
        back = _velmox.CityGmlDocument.from_json(text)
        assert back.to_json() == text, rel


def nested(depth, attributes):
    tree = json.loads(_velmox.read_citygml(EMPTY_MODEL).to_json())
    at = tree["root"]
    for _ in range(depth):
        child = {"name": {"qualified": "core:x", "namespace": CORE}, "attributes": [], "children": [], "offset": 0}
        at["children"].append({"kind": "element", "value": child})
        at = child
    at["attributes"] = [{"name": {"qualified": "a", "namespace": ""}, "value": "v"}] * attributes
    at["children"].append({"kind": "text", "value": "t"})
    return json.dumps(tree, separators=(",", ":"))


FROM_JSON_ERRORS = [
    ("empty", "", "EOF while parsing a value at line 1 column 0"),
    ("spaces", "   ", "EOF while parsing a value at line 1 column 3"),
    ("empty-object", "{}", "missing field `root` at line 1 column 2"),
    ("null", "null", "invalid type: null, expected struct CityGmlDocument at line 1 column 4"),
    ("integer-top", "7", "invalid type: integer `7`, expected struct CityGmlDocument at line 1 column 1"),
    ("array-node-integer-tag", '{"root":{"name":{"qualified":"core:CityModel","namespace":"' + CORE +
     '"},"attributes":[],"children":[[1,"t"]]}}',
     "invalid type: integer `1`, expected variant identifier at line 1 column 126"),
]


@pytest.mark.parametrize("text,message", [r[1:] for r in FROM_JSON_ERRORS], ids=[r[0] for r in FROM_JSON_ERRORS])
def test_from_json_messages(text, message):
    with pytest.raises(_velmox.InvalidDataError) as info:
        _velmox.CityGmlDocument.from_json(text)
    assert str(info.value) == "invalid data at offset 0: " + message


def test_from_json_value_before_kind():
    base = '{"root":{"name":{"qualified":"core:CityModel","namespace":"' + CORE + '"},"attributes":[],"children":['
    first = _velmox.CityGmlDocument.from_json(base + '{"value":"t","kind":"text"}]}}')
    assert first.to_json() == _velmox.CityGmlDocument.from_json(base + '{"kind":"text","value":"t"}]}}').to_json()
    with pytest.raises(_velmox.InvalidDataError, match="duplicate field `kind`"):
        _velmox.CityGmlDocument.from_json(base + '{"value":"t","kind":"text","kind":"text"}]}}')
    # Inside a buffered value the array form of a node may carry its index.
    element = ('{"value":{"name":{"qualified":"gml:x","namespace":"' + GML +
               '"},"attributes":[],"children":[[1,"t"]]},"kind":"element"}')
    assert "\"t\"" in _velmox.CityGmlDocument.from_json(base + element + "]}}").to_json()


def test_from_json_nesting_budget():
    text = nested(40, 1)
    assert _velmox.CityGmlDocument.from_json(text).to_json() == text
    assert _velmox.CityGmlDocument.from_json(nested(41, 0)).to_json() == nested(41, 0)
    with pytest.raises(_velmox.InvalidDataError) as info:
        _velmox.CityGmlDocument.from_json(nested(41, 1))
    assert "recursion limit exceeded at line 1 column" in str(info.value)


# ---- to_document ----

BUILDING = ('<core:cityObjectMember><bldg:Building gml:id="b1"><bldg:lod2MultiSurface><gml:MultiSurface>'
            '<gml:surfaceMember><gml:Polygon gml:id="p1"><gml:exterior><gml:LinearRing><gml:posList>'
            '0 0 0 1 0 0 1 1 0 0 1 0 0 0 0</gml:posList></gml:LinearRing></gml:exterior></gml:Polygon>'
            '</gml:surfaceMember></gml:MultiSurface></bldg:lod2MultiSurface>'
            '<bldg:lod1Solid><gml:Solid><gml:exterior><gml:CompositeSurface><gml:surfaceMember xlink:href="#p1"/>'
            '</gml:CompositeSurface></gml:exterior></gml:Solid></bldg:lod1Solid>'
            '<gen:intAttribute name="floors"><gen:value> 3 </gen:value></gen:intAttribute>'
            '</bldg:Building></core:cityObjectMember>')


def test_read_imports_city_objects_as_groups():
    doc = _velmox.read(citygml('<gml:boundedBy><gml:Envelope srsName="EPSG:5254"/></gml:boundedBy>' + BUILDING))
    assert doc.format == "city_gml"
    assert doc.version == "2.0"
    assert [m["name"] for m in doc.models] == ["CityModel"]
    assert [w["code"] for w in doc.warnings] == ["gml.neutral_projection"]
    [building] = list(doc.entities())
    assert building["id"] == 3
    assert building["kind"]["type"] == "group"
    assert building["kind"]["name"] == "b1"
    assert [c["id"] for c in building["kind"]["children"]] == [1, 2]
    assert [c["props"]["gml.id"] for c in building["kind"]["children"]] == ["p1", "p1"]
    [floors] = building["attributes"]
    assert (floors["tag"], floors["value"], floors["set"]) == ("floors", 3, "intAttribute")
    assert json.loads(doc.to_json())["props"] == {"gml.srs_name": "EPSG:5254"}


def test_to_document_levels():
    tree = _velmox.read_citygml(citygml(BUILDING))
    assert len(next(tree.to_document(2).entities())["kind"]["children"]) == 1
    assert len(next(tree.to_document(1).entities())["kind"]["children"]) == 1
    assert next(tree.to_document(0).entities())["kind"]["children"] == []
    assert len(next(tree.to_document().entities())["kind"]["children"]) == 2
    with pytest.raises(_velmox.InvalidDataError, match="LoD must be between 0 and 4"):
        tree.to_document(5)
    with pytest.raises(OverflowError):
        tree.to_document(-1)


def test_corpus_documents_render(tmp_path):
    shown = 0
    for rel, tree in readable_corpus():
        doc = _velmox.read((TESTDATA / rel).read_bytes())
        assert doc.format == "city_gml", rel
        svg = doc.to_svg()
        assert svg.startswith("<svg") or svg.startswith("<?xml"), rel
        if "bldg" in rel or "buildings" in rel:
            shown += svg.count("<path") + svg.count("<polygon") + svg.count("<polyline")
    assert shown > 0


# ---- preflight_tkgm ----

def test_preflight_of_an_empty_model():
    report = _velmox.read_citygml(EMPTY_MODEL).preflight_tkgm("city-model-tender")
    assert [(i["code"], i["element"], i["field"]) for i in report["issues"]] == [
        ("tkgm.missing_building", 0, None), ("tkgm.missing_envelope", 0, None)]
    assert (report["buildings"], report["storeys"], report["independent_sections"]) == (0, 0, 0)
    assert report["acceptance_verified"] is False
    assert list(report) == ["profile", "workflow", "acceptance_verified", "buildings", "storeys",
                            "independent_sections", "issues", "truncated", "unchecked_rules"]


def test_preflight_profile_names():
    doc = _velmox.read_citygml(EMPTY_MODEL)
    assert doc.preflight_tkgm("digital-building-registration")["workflow"] == "digital_building_registration"
    with pytest.raises(_velmox.VelmoxError):
        doc.preflight_tkgm("City-Model-Tender")


def test_preflight_on_the_corpus():
    for rel, doc in readable_corpus():
        for profile in ("city-model-tender", "digital-building-registration"):
            report = doc.preflight_tkgm(profile)
            codes = {i["code"] for i in report["issues"]}
            assert codes, rel
            if report["buildings"] == 0:
                assert "tkgm.missing_building" in codes, rel
            else:
                assert "tkgm.missing_building" not in codes, rel
