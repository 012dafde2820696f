"""The Document class on a small drawing read from DXF text built here."""
import json
import math

import numpy
import pytest

import _velmox

from thread_fixtures import run_together

LINE_DXF = b"""0
SECTION
2
ENTITIES
0
LINE
8
0
10
0.0
20
0.0
30
0.0
11
1.0
21
2.0
31
0.0
0
ENDSEC
0
EOF
"""


@pytest.fixture(scope="module")
def doc():
    return _velmox.read(LINE_DXF)


def test_getters(doc):
    assert doc.format == "dxf"
    assert isinstance(doc.version, str)
    assert doc.application is None or isinstance(doc.application, str)
    assert doc.codepage is None or isinstance(doc.codepage, str)
    assert list(doc.units) == ["unit", "meters_per_unit"]
    for getter in ("layers", "blocks", "models", "warnings"):
        assert isinstance(getattr(doc, getter), list), getter


def test_dicts_have_the_json_shape(doc):
    whole = doc.to_dict()
    assert whole == json.loads(doc.to_json())
    assert whole["models"] == doc.models
    assert whole["layers"] == doc.layers
    assert whole["blocks"] == doc.blocks
    assert whole["warnings"] == doc.warnings
    assert whole["units"] == doc.units
    assert whole["source"]["format"] == doc.format


def test_json_layouts(doc):
    pretty = doc.to_json(pretty=True)
    assert pretty.startswith('{\n  "source": {\n    "format": "dxf"')
    assert json.loads(pretty) == json.loads(doc.to_json(pretty=False))
    assert "\n" not in doc.to_json()


def test_entities_iterates_over_one_model(doc):
    it = doc.entities()
    assert iter(it) is it
    assert list(it) == doc.models[0]["entities"]
    assert list(doc.entities(model=0)) == doc.models[0]["entities"]


def test_repr(doc):
    count = sum(len(m["entities"]) for m in doc.models)
    expected = (f"<velmox.Document format={doc.format} version={json.dumps(doc.version)} "
                f"models={len(doc.models)} entities={count}>")
    assert repr(doc) == expected
    assert str(doc) == expected


def test_model_index_is_checked_before_sizes(doc):
    n = len(doc.models)
    with pytest.raises(IndexError) as info:
        doc.to_svg(model=n + 3, width=0)
    assert str(info.value) == f"model index {n + 3} out of range (document has {n} models)"
    with pytest.raises(IndexError) as info:
        doc.entities(n)
    assert str(info.value) == f"model index {n} out of range (document has {n} models)"


@pytest.mark.parametrize("kwargs", [{"width": 0}, {"width": -1.0}, {"width": -0.0}, {"width": math.nan},
                                    {"width": math.inf}, {"stroke": 0}, {"stroke": -math.inf}],
                         ids=["width-0", "width-negative", "width-negative-zero", "width-nan", "width-inf",
                              "stroke-0", "stroke-negative-inf"])
def test_svg_sizes_must_be_finite_and_positive(doc, kwargs):
    with pytest.raises(ValueError) as info:
        doc.to_svg(**kwargs)
    assert str(info.value) == "width and stroke must be finite and greater than 0"


def test_svg_accepts_a_subnormal_width(doc):
    assert doc.to_svg(width=5e-324).lstrip().startswith("<")


def test_svg_backgrounds(doc):
    plain = doc.to_svg(background=None)
    assert doc.to_svg(background="") == plain
    assert doc.to_svg(background="none") == plain
    assert doc.to_svg(background="#123456") != plain
    assert doc.to_svg() == doc.to_svg(background="#ffffff")


DXF_VERSIONS = [("r12", "AC1009"), ("R2000", "AC1015"), ("r2004", "AC1018"), ("r2007", "AC1021"),
                ("r2010", "AC1024"), ("r2013", "AC1027"), ("r2018", "AC1032")]


@pytest.mark.parametrize("name,acad", DXF_VERSIONS, ids=[n for n, _ in DXF_VERSIONS])
def test_to_dxf_versions(doc, name, acad):
    text = doc.to_dxf(name)
    assert acad in text


UNKNOWN_VERSIONS = [
    ("r14", "R14", '"r14"'),
    ("trailing-space", "r2018 ", '"r2018 "'),
    ("escapes", 'a"b\\c\td\re\nf', '"a\\"b\\\\c\\td\\re\\nf"'),
    ("nul", "\x00", '"\\0"'),
    ("control", "\x07", '"\\u{7}"'),
    ("combining-mark", "e\u0301", '"e\\u{301}"'),
    ("format-char", "\u200b", '"\\u{200b}"'),
    ("printable", "é'ş", "\"é'ş\""),
]


@pytest.mark.parametrize("name,shown", [row[1:] for row in UNKNOWN_VERSIONS], ids=[r[0] for r in UNKNOWN_VERSIONS])
def test_to_dxf_unknown_version(doc, name, shown):
    with pytest.raises(ValueError) as info:
        doc.to_dxf(name)
    assert str(info.value) == (f"unknown DXF version {shown}; "
                               "expected r12, r2000, r2004, r2007, r2010, r2013 or r2018")


ARGUMENT_ERRORS = [
    ("to_json-pretty-int", lambda d: d.to_json(pretty=1), TypeError, "pretty"),
    ("to_json-pretty-None", lambda d: d.to_json(None), TypeError, "pretty"),
    ("to_dxf-None", lambda d: d.to_dxf(None), TypeError, "version"),
    ("to_svg-model-negative", lambda d: d.to_svg(model=-1), OverflowError, "model"),
    ("to_svg-width-str", lambda d: d.to_svg(width="1"), TypeError, "width"),
    ("to_svg-text-int", lambda d: d.to_svg(text=0), TypeError, "text"),
    ("to_svg-background-int", lambda d: d.to_svg(background=0), TypeError, "background"),
    ("to_dgn-bytearray-seed", lambda d: d.to_dgn(bytearray(b"x")), TypeError, "seed"),
    ("to_dgn-options-int", lambda d: d.to_dgn(b"", 1), TypeError, "options_json"),
    ("to_citygml-srs-None", lambda d: d.to_citygml(None), TypeError, "srs_name"),
    ("to_citygml-lod-256", lambda d: d.to_citygml("EPSG:5254", 256), OverflowError, "lod"),
    ("to_citygml-lod-negative", lambda d: d.to_citygml("EPSG:5254", -1), OverflowError, "lod"),
    ("with_report-metadata-int", lambda d: d.to_citygml_with_report("x", 1, 1), TypeError, "metadata_only"),
    ("from_json-bytes", lambda d: _velmox.Document.from_json(b"{}"), TypeError, "text"),
]


@pytest.mark.parametrize("call,exc,param", [row[1:] for row in ARGUMENT_ERRORS],
                         ids=[row[0] for row in ARGUMENT_ERRORS])
def test_argument_conversion(doc, call, exc, param):
    with pytest.raises(exc) as info:
        call(doc)
    assert type(info.value) is exc
    assert info.value.__notes__ == [f"while processing '{param}'"]


def test_lod_range_messages(doc):
    with pytest.raises(OverflowError, match="^number too large to fit in target type$"):
        doc.to_citygml("EPSG:5254", 256)
    with pytest.raises(OverflowError, match="^number too small to fit in target type$"):
        doc.to_citygml("EPSG:5254", -1)


def test_numpy_bool_is_a_boolean(doc):
    assert doc.to_json(pretty=numpy.bool_(False)) == doc.to_json()


METHOD_BINDING = [
    ("to_json-two", lambda d: d.to_json(True, True),
     "Document.to_json() takes from 0 to 1 positional arguments but 2 were given"),
    ("to_dict-one", lambda d: d.to_dict(1), "Document.to_dict() takes 0 positional arguments but 1 was given"),
    ("to_dgn-missing", lambda d: d.to_dgn(), "Document.to_dgn() missing 1 required positional argument: 'seed'"),
    ("to_svg-unknown", lambda d: d.to_svg(colour=1), "Document.to_svg() got an unexpected keyword argument 'colour'"),
    ("to_dxf-repeated", lambda d: d.to_dxf("r12", version="r12"),
     "Document.to_dxf() got multiple values for argument 'version'"),
]


@pytest.mark.parametrize("call,message", [row[1:] for row in METHOD_BINDING], ids=[row[0] for row in METHOD_BINDING])
def test_method_binding(doc, call, message):
    with pytest.raises(TypeError) as info:
        call(doc)
    assert str(info.value) == message


def test_threads_share_one_document(doc):
    expected = (doc.to_json(), doc.to_dict(), repr(doc), list(doc.entities()))

    def work():
        return [(doc.to_json(), doc.to_dict(), repr(doc), list(doc.entities())) for _ in range(20)]

    for out in run_together(work):
        assert out == [expected] * 20


def read_entities_dxf(body):
    return _velmox.read(b"0\nSECTION\n2\nENTITIES\n" + body + b"0\nENDSEC\n0\nEOF\n")


def test_results_arrive_exactly(doc):
    d = read_entities_dxf(b"0\nLINE\n5\nFFFFFFFFFFFFFFFF\n8\nB\n10\n1\n20\n2\n11\n3\n21\n4\n")
    (entity,) = d.entities()
    assert entity["id"] == 18446744073709551615
    assert list(entity)[:3] == ["id", "layer", "color"]
    assert entity["kind"]["type"] == "line"
    assert list(entity["kind"])[0] == "type"
    assert d.layers == [] or all(isinstance(layer, dict) for layer in d.layers)


def test_model_without_entities_gives_an_exhausted_iterator():
    d = read_entities_dxf(b"")
    assert len(d.models) >= 1
    assert list(d.entities(0)) == []
    assert d.warnings == []


def test_results_use_the_json_module_in_sys_modules(doc, monkeypatch):
    import sys
    import types

    calls = []
    fake = types.ModuleType("json")
    fake.loads = lambda text: calls.append(text) or "from fake"
    monkeypatch.setitem(sys.modules, "json", fake)
    assert doc.units == "from fake"
    assert _velmox.detect(b"AC1032") == "from fake"
    assert calls == [json.dumps(json.loads(calls[0]), separators=(",", ":")), '"dwg"']


def test_json_loads_errors_propagate(doc, monkeypatch):
    import sys
    import types

    def broken(text):
        raise KeyError("broken loads")

    fake = types.ModuleType("json")
    fake.loads = broken
    monkeypatch.setitem(sys.modules, "json", fake)
    with pytest.raises(KeyError, match="broken loads"):
        doc.layers


# ---- documents built from their JSON form ----

def doc_from(**over):
    base = {
        "source": {"format": "dxf", "version": "AC1032", "application": None, "codepage": None},
        "units": {"unit": "unitless", "meters_per_unit": None},
        "layers": [], "linetypes": [], "text_styles": [], "blocks": [], "models": [],
        "props": {}, "warnings": [],
    }
    base.update(over)
    return _velmox.Document.from_json(json.dumps(base))


def empty_model(name="*Model_Space"):
    return {"name": name, "id": None, "kind": "model", "is_3d": False, "entities": [], "props": {}}


def test_document_without_models():
    d = doc_from()
    with pytest.raises(IndexError) as info:
        d.to_svg()
    assert str(info.value) == "model index 0 out of range (document has 0 models)"
    with pytest.raises(IndexError):
        d.entities()
    assert d.layers == [] and d.warnings == [] and d.models == []
    assert repr(d) == '<velmox.Document format=dxf version="AC1032" models=0 entities=0>'


def test_repr_quotes_the_version():
    d = doc_from(source={"format": "city_gml", "version": 'a"b\\c', "application": "x", "codepage": "cp1252"},
                 models=[empty_model(), empty_model("Layout1")])
    assert repr(d) == '<velmox.Document format=city_gml version="a\\"b\\\\c" models=2 entities=0>'
    assert d.format == "city_gml"
    assert (d.application, d.codepage) == ("x", "cp1252")
    assert list(d.entities(1)) == []


def test_property_keys_in_byte_order():
    d = doc_from(props={"a": 1, "B": 2, "é": 3, "Z": None})
    assert list(d.to_dict()["props"]) == ["B", "Z", "a", "é"]


def test_from_json_errors_are_mapped():
    with pytest.raises(_velmox.InvalidDataError) as info:
        _velmox.Document.from_json("{")
    assert str(info.value).startswith("invalid data at offset 0: ")
