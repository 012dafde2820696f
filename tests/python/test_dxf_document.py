"""Documents read from DXF, seen from Python: representation, getters,
dict form and the argument checks of the writers."""
import json

import pytest

import _velmox


def dxf(*pairs):
    return "".join(f"{code}\n{value}\n" for code, value in pairs).encode("cp1252")


# An R2000 drawing: two layers, one block, a line and a circle in model
# space, a point on the paper space of the layout "Sheet".
R2000 = dxf(
    (999, "written by hand"),
    (0, "SECTION"), (2, "HEADER"), (9, "$ACADVER"), (1, "AC1015"), (9, "$DWGCODEPAGE"), (3, "ANSI_1252"),
    (9, "$INSUNITS"), (70, 4), (0, "ENDSEC"),
    (0, "SECTION"), (2, "TABLES"),
    (0, "LAYER"), (5, "10"), (2, "0"), (70, 0), (62, 7),
    (0, "LAYER"), (5, "11"), (2, "Walls"), (70, 5), (62, -3), (370, 25),
    (0, "BLOCK_RECORD"), (5, "1F"), (2, "*Model_Space"),
    (0, "BLOCK_RECORD"), (5, "1B"), (2, "*Paper_Space"),
    (0, "ENDSEC"),
    (0, "SECTION"), (2, "BLOCKS"),
    (0, "BLOCK"), (5, "30"), (2, "DOOR"), (70, 0), (10, 1.0), (20, 2.0), (30, 0.0),
    (0, "LINE"), (8, "0"), (10, 0), (20, 0), (11, 1), (21, 0),
    (0, "ENDBLK"),
    (0, "ENDSEC"),
    (0, "SECTION"), (2, "ENTITIES"),
    (0, "LINE"), (5, "40"), (330, "1F"), (8, "Walls"), (10, 0), (20, 0), (11, 3), (21, 4),
    (0, "CIRCLE"), (5, "41"), (330, "1F"), (8, "0"), (10, 5), (20, 0), (40, 2), (230, -1),
    (0, "POINT"), (5, "42"), (330, "1B"), (8, "0"), (10, 1), (20, 1),
    (0, "ENDSEC"),
    (0, "SECTION"), (2, "OBJECTS"),
    (0, "LAYOUT"), (5, "50"), (100, "AcDbLayout"), (1, "Model"), (71, 0), (330, "1F"),
    (0, "LAYOUT"), (5, "51"), (100, "AcDbLayout"), (1, "Sheet"), (71, 1), (330, "1B"),
    (0, "ENDSEC"), (0, "EOF"),
)


@pytest.fixture(scope="module")
def doc():
    return _velmox.read(R2000)


@pytest.fixture(scope="module")
def empty():
    """A document without models, through the JSON form of a DXF document."""
    d = _velmox.read(R2000).to_dict()
    d["models"] = []
    return _velmox.Document.from_json(json.dumps(d))


def test_repr_counts_models_and_entities(doc):
    assert repr(doc) == '<velmox.Document format=dxf version="AC1015" models=2 entities=3>'
    assert str(doc) == repr(doc)


def test_source_getters(doc):
    assert (doc.format, doc.version, doc.codepage, doc.application) == ("dxf", "AC1015", "ANSI_1252", "written by hand")
    assert doc.units == {"unit": "millimeter", "meters_per_unit": 0.001}


def test_table_getters_are_dicts(doc):
    walls = doc.layers[1]
    assert (walls["name"], walls["frozen"], walls["locked"], walls["visible"]) == ("Walls", True, True, False)
    assert walls["color"] == {"type": "aci", "index": 3}
    [door] = doc.blocks
    assert (door["name"], door["base_point"], len(door["entities"])) == ("DOOR", {"x": 1.0, "y": 2.0, "z": 0.0}, 1)
    assert [(m["name"], m["kind"], len(m["entities"])) for m in doc.models] == [("Model", "model", 2), ("Sheet", "layout", 1)]
    assert doc.warnings == []


def test_entities_and_dict_form(doc):
    line, circle = doc.entities(0)
    assert line["kind"]["type"] == "line" and line["layer"] == "Walls" and line["id"] == 0x40
    assert circle["kind"]["center"] == {"x": -5.0, "y": 0.0, "z": 0.0}
    assert doc.to_dict() == json.loads(doc.to_json())
    assert doc.to_dict()["models"] == doc.models


@pytest.mark.parametrize("call", [
    lambda d: d.to_svg(),
    lambda d: d.entities(),
    lambda d: d.to_svg(model=0, width=0),  # the index is checked before the sizes
], ids=["to_svg", "entities", "index-before-width"])
def test_no_models_means_no_model_index(empty, call):
    with pytest.raises(IndexError) as e:
        call(empty)
    assert str(e.value) == "model index 0 out of range (document has 0 models)"


@pytest.mark.parametrize("call, exc, message", [
    (lambda d: d.to_svg(model=2, width=0), IndexError, "model index 2 out of range (document has 2 models)"),
    (lambda d: d.entities(2), IndexError, "model index 2 out of range (document has 2 models)"),
    (lambda d: d.to_svg(width=0), ValueError, "width and stroke must be finite and greater than 0"),
    (lambda d: d.to_svg(stroke=float("nan")), ValueError, "width and stroke must be finite and greater than 0"),
    (lambda d: d.to_dxf("R14"), ValueError,
     'unknown DXF version "r14"; expected r12, r2000, r2004, r2007, r2010, r2013 or r2018'),
], ids=["svg-model-past-end", "entities-past-end", "svg-width-0", "svg-stroke-nan", "dxf-r14"])
def test_argument_errors(doc, call, exc, message):
    with pytest.raises(exc) as e:
        call(doc)
    assert str(e.value) == message
    assert doc.to_svg(model=1).lstrip().startswith("<")  # the last model is still in range
