"""Document.from_json: documents come back from their JSON form, and text
that is not the document form fails with the reader's message and position."""
import json
import pathlib

import pytest

import _velmox

CORPUS = pathlib.Path(__file__).resolve().parents[2] / ".." / "shared" / "testdata"


def corpus_files():
    """The drawings of every reader: DXF, DWG and DGN."""
    if not CORPUS.is_dir():
        return []
    return sorted(p for kind in ("dxf", "dwg", "dgn") for p in (CORPUS / kind).rglob("*")
                  if p.is_file() and p.suffix.lower() != ".csv")


def minimal(**over):
    doc = {
        "source": {"format": "dxf", "version": "AC1032", "application": None, "codepage": None},
        "units": {"unit": "millimeter", "meters_per_unit": None},
        "layers": [],
        "linetypes": [],
        "text_styles": [],
        "blocks": [],
        "models": [],
        "props": {},
        "warnings": [],
    }
    doc.update(over)
    return doc


POINT_ENTITY = {
    "id": 18446744073709551615,
    "layer": "0",
    "color": {"type": "aci", "index": 1},
    "linetype": None,
    "lineweight": {"type": "millimeters", "value": 0.25},
    "visible": True,
    "kind": {"type": "point", "position": {"x": 1.5, "y": -2.0, "z": 0.0}},
    "attributes": [],
    "props": {"a": [1, 2, 255], "b": 9223372036854775808},
}


def test_a_written_document_reads_back_with_its_getters():
    model = {"name": "*Model_Space", "id": None, "kind": "model", "is_3d": False,
             "entities": [POINT_ENTITY], "props": {}}
    doc = _velmox.Document.from_json(json.dumps(minimal(models=[model])))
    assert doc.format == "dxf"
    assert doc.version == "AC1032"
    assert doc.units == {"unit": "millimeter", "meters_per_unit": None}
    entity = doc.models[0]["entities"][0]
    assert entity["id"] == 18446744073709551615
    assert entity["kind"] == {"type": "point", "position": {"x": 1.5, "y": -2.0, "z": 0.0}}
    # A list of small integers stays a list; a u64 beyond i64 becomes a float.
    assert entity["props"] == {"a": [1, 2, 255], "b": 9.223372036854776e18}


@pytest.mark.parametrize("path", corpus_files(), ids=lambda p: str(p.relative_to(CORPUS)))
def test_corpus_documents_write_the_same_json_after_reading_it_back(path):
    doc = _velmox.read(str(path))
    text = doc.to_json()
    back = _velmox.Document.from_json(text)
    assert back.to_json() == text
    # The indented form reads the same.
    assert _velmox.Document.from_json(doc.to_json(pretty=True)).to_json() == text


ERRORS = [
    ("empty", "", "EOF while parsing a value at line 1 column 0"),
    ("object", "{}", "missing field `source` at line 1 column 2"),
    ("array", "[]", "invalid length 0, expected struct Document with 9 elements at line 1 column 2"),
    ("null", "null", "invalid type: null, expected struct Document at line 1 column 4"),
    ("layers-twice", '{"layers":[],"layers":[]}', "duplicate field `layers` at line 1 column 21"),
]


@pytest.mark.parametrize("text,message", [(t, m) for _, t, m in ERRORS], ids=[i for i, _, _ in ERRORS])
def test_text_that_does_not_read_raises_invalid_data(text, message):
    with pytest.raises(_velmox.InvalidDataError) as info:
        _velmox.Document.from_json(text)
    assert str(info.value) == "invalid data at offset 0: " + message


def test_trailing_text_and_unknown_variants_name_their_place():
    text = json.dumps(minimal())
    with pytest.raises(_velmox.InvalidDataError) as info:
        _velmox.Document.from_json(text + " \n\t x")
    assert str(info.value) == "invalid data at offset 0: trailing characters at line 2 column 3"
    with pytest.raises(_velmox.InvalidDataError) as info:
        _velmox.Document.from_json(json.dumps(minimal(source={"format": "DWG", "version": ""})))
    assert str(info.value) == (
        "invalid data at offset 0: unknown variant `DWG`, expected one of `unknown`, `dwg`, `dxf`, "
        "`dgn_v7`, `dgn_v8`, `city_gml` at line 1 column 27")
    # Whitespace after the root is allowed; unknown root keys are passed over.
    extra = dict(minimal(), generator={"deep": [[[[]]]]})
    assert _velmox.Document.from_json(json.dumps(extra) + " \r\n\t").format == "dxf"


@pytest.mark.parametrize("arrays,error,message", [
    (60, None, None),
    (70, _velmox.LimitExceededError, "limit exceeded: export property depth"),
    (126, _velmox.InvalidDataError, None),
], ids=["within-limits", "over-property-depth", "over-nesting-budget"])
def test_deep_property_values_meet_the_limit_check_or_the_nesting_budget(arrays, error, message):
    text = json.dumps(minimal(props={"deep": "DEEP"})).replace('"DEEP"', "[" * arrays + "]" * arrays)
    if error is None:
        assert _velmox.Document.from_json(text).to_dict()["props"]["deep"] is not None
        return
    with pytest.raises(error) as info:
        _velmox.Document.from_json(text)
    if message is not None:
        assert str(info.value) == message
    else:
        assert str(info.value).startswith("invalid data at offset 0: recursion limit exceeded at line 1 column ")


def nested_groups(depth, point=POINT_ENTITY):
    entity = dict(point)
    for _ in range(depth):
        entity = dict(point, kind={"type": "group", "group_kind": "cell", "name": None, "origin": None,
                                          "children": [entity]})
    return json.dumps(minimal(models=[{"name": "M", "id": None, "kind": "model", "is_3d": False,
                                       "entities": [entity], "props": {}}]))


def deepest_entity(entity):
    """The innermost entity under first children, and how many groups lie around it."""
    depth = 0
    while entity["kind"]["type"] == "group":
        entity = entity["kind"]["children"][0]
        depth += 1
    return entity, depth


# A stored document reads back as deep as the JSON form's nesting budget
# admits: a point with an object position inside 40 groups, past the 32
# levels the drawing readers keep; the 41st group leaves no room for it.
@pytest.mark.parametrize("depth, reads", [(32, True), (33, True), (40, True), (41, False)])
def test_groups_read_back_as_deep_as_the_nesting_budget_admits(depth, reads):
    text = nested_groups(depth)
    if not reads:
        with pytest.raises(_velmox.InvalidDataError) as info:
            _velmox.Document.from_json(text)
        column = text.index(json.dumps(POINT_ENTITY)) + 1
        assert str(info.value) == f"invalid data at offset 0: recursion limit exceeded at line 1 column {column}"
        return
    doc = _velmox.Document.from_json(text)
    point, found = deepest_entity(doc.to_dict()["models"][0]["entities"][0])
    assert found == depth and point["kind"] == POINT_ENTITY["kind"]
    assert json.loads(doc.to_json()) == doc.to_dict()
    assert json.loads(doc.to_json(pretty=True)) == doc.to_dict()
    (entity,) = doc.entities()
    assert deepest_entity(entity) == (point, depth)
    assert _velmox.Document.from_json(doc.to_json()).to_json() == doc.to_json()


def group_depth(entities):
    """How many groups lie around the deepest entity of a list."""
    deepest, stack = 0, [(e, 0) for e in entities]
    while stack:
        entity, depth = stack.pop()
        deepest = max(deepest, depth)
        if entity["kind"]["type"] == "group":
            stack.extend((child, depth + 1) for child in entity["kind"]["children"])
    return deepest


# Every writer takes the deepest document that reads from JSON, each within
# its own bounds: the drawing walks 32 levels, the DXF writer 64; the
# CityGML export validates the XML tree it builds, whose nesting passes its
# 64 elements; the DGN reader cuts what it reads back at its own 32.
def test_the_writers_take_the_deepest_document_from_json():
    line = dict(POINT_ENTITY, lineweight={"type": "by_layer"},
                kind={"type": "line", "start": {"x": 0.0, "y": 0.0, "z": 0.0}, "end": {"x": 4.0, "y": 2.0, "z": 0.0}})
    shallow, deep = (_velmox.Document.from_json(nested_groups(depth, line)) for depth in (32, 40))
    assert "<path" in shallow.to_svg() and "<path" not in deep.to_svg()
    assert deep.to_dxf().count("\r\nLINE\r\n") == 1
    with pytest.raises(_velmox.LimitExceededError, match="CityGML elements/depth"):
        deep.to_citygml("EPSG:5254")
    seed = CORPUS / "dgn" / "v8" / "msp_2dMetricGeneral.dgn"
    assert seed.is_file(), f"missing sample {seed}"
    back = _velmox.read(deep.to_dgn(seed.read_bytes(), json.dumps({"clear_seed_model": True})))
    assert group_depth(back.models[0]["entities"]) <= 32
    assert "dgn.depth_limit" in [w["code"] for w in back.warnings]


def citygml_parts(depth):
    """A building whose parts nest `depth` deep: a group per level."""
    head = ('<?xml version="1.0" encoding="UTF-8"?>\n<core:CityModel xmlns:core="http://www.opengis.net/citygml/2.0" '
            'xmlns:bldg="http://www.opengis.net/citygml/building/2.0" xmlns:gml="http://www.opengis.net/gml">'
            '<core:cityObjectMember><bldg:Building gml:id="b0">')
    body = "".join(f'<bldg:consistsOfBuildingPart><bldg:BuildingPart gml:id="p{i}">' for i in range(depth))
    tail = "</bldg:BuildingPart></bldg:consistsOfBuildingPart>" * depth
    return (head + body + tail + "</bldg:Building></core:cityObjectMember></core:CityModel>").encode()


@pytest.mark.parametrize("parts, reads", [(31, True), (32, False)])
def test_citygml_groups_stop_at_the_bound_from_json_reads_back(parts, reads):
    if not reads:
        with pytest.raises(_velmox.LimitExceededError, match="GML mapping depth/work"):
            _velmox.read(citygml_parts(parts), max_depth=1000)
        return
    doc = _velmox.read(citygml_parts(parts), max_depth=1000)
    assert _velmox.Document.from_json(doc.to_json()).to_json() == doc.to_json()
    assert json.loads(doc.to_json()) == doc.to_dict()


EDGE = 2**47  # integers from here on (and below its negative) are held apart
PROP_VALUES = [
    ("in_place_top", EDGE - 1),
    ("in_place_bottom", -EDGE),
    ("past_the_top", EDGE),
    ("past_the_bottom", -EDGE - 1),
    ("i64_max", 2**63 - 1),
    ("i64_min", -2**63),
    ("negative_zero", -0.0),
    ("largest_double", 1.7976931348623157e308),
    ("smallest_denormal", 5e-324),
    ("bools_and_null", [True, False, None]),
    ("wide_ints_in_lists", [[2**62, -2**62, 0], [], [EDGE - 1, EDGE]]),
    ("long_text", "x" * 5000),
]


@pytest.mark.parametrize("value", [v for _, v in PROP_VALUES], ids=[i for i, _ in PROP_VALUES])
def test_property_values_come_back_exactly_through_every_form(value):
    doc = _velmox.Document.from_json(json.dumps(minimal(props={"k": value, "z": [value, value]})))
    props = doc.to_dict()["props"]
    assert props == {"k": value, "z": [value, value]}
    assert json.dumps(props["k"]) == json.dumps(value)  # the sign of -0.0 and the int/float kind too
    assert type(props["k"]) is type(value)
    again = _velmox.Document.from_json(doc.to_json())
    assert again.to_json() == doc.to_json()
    assert json.loads(doc.to_json())["props"]["k"] == value
