"""Document.to_dxf on small drawings read from DXF text: the frame of each
version, names, layouts, lines and points, extended data, and what ezdxf (an
independent reader, used as a black box) and GDAL make of the output."""
import io
import math

import pytest

import _velmox

import ezdxf  # noqa: E402

VERSIONS = [("r12", "AC1009"), ("r2000", "AC1015"), ("r2004", "AC1018"), ("r2007", "AC1021"),
            ("r2010", "AC1024"), ("r2013", "AC1027"), ("r2018", "AC1032")]
NAMES = [v for v, _ in VERSIONS]


def dxf(*pairs):
    # The header says AC1015, whose text is ANSI_1252 unless the file says otherwise.
    return "".join(f"{code}\n{value}\n" for code, value in pairs).encode("cp1252")


def table(name, *records):
    out = [(0, "TABLE"), (2, name)]
    for r in records:
        out += list(r)
    return out + [(0, "ENDTAB")]


def drawing(tables=(), entities=(), objects=(), blocks=()):
    pairs = [(0, "SECTION"), (2, "HEADER"), (9, "$ACADVER"), (1, "AC1015"), (0, "ENDSEC")]
    pairs += [(0, "SECTION"), (2, "TABLES")] + list(tables) + [(0, "ENDSEC")]
    pairs += [(0, "SECTION"), (2, "BLOCKS")] + list(blocks) + [(0, "ENDSEC")]
    pairs += [(0, "SECTION"), (2, "ENTITIES")] + list(entities) + [(0, "ENDSEC")]
    if objects:
        pairs += [(0, "SECTION"), (2, "OBJECTS")] + list(objects) + [(0, "ENDSEC")]
    return _velmox.read(dxf(*pairs, (0, "EOF")))


def groups(text):
    lines = text.split("\r\n")
    assert lines[-1] == ""
    return [(int(lines[i]), lines[i + 1]) for i in range(0, len(lines) - 1, 2)]


def section_names(text):
    g = groups(text)
    return [g[i + 1][1] for i in range(len(g) - 1) if g[i] == (0, "SECTION")]


def audit(text):
    """ezdxf's audit of `text`, which must find no error. Before R2007 a
    character outside ASCII is written as a \\U+XXXX escape, which ezdxf
    0.18 does not decode in symbol names and reports as an invalid name."""
    doc = ezdxf.read(io.StringIO(text, newline=None))
    errors = [e.message for e in doc.audit().errors]
    assert not [m for m in errors if "\\U+" not in m], errors
    return doc


LINES = [
    (0, "LINE"), (8, "Walls"), (62, 1), (10, 1.5), (20, 2.0), (30, 0.0), (11, 3.0), (21, -4.25), (31, 1.0),
    (0, "LINE"), (8, "WALLS"), (420, 10 * 65536 + 20 * 256 + 30), (10, 0), (20, 0), (11, 1e-7), (21, 1e17),
    (0, "POINT"), (8, "A/B"), (62, 5), (10, 7.0), (20, 8.0), (30, 9.0),
    (0, "POINT"), (8, "A:B"), (10, -1.0), (20, 0.1), (30, 0.2),
]


@pytest.fixture(scope="module")
def lines_doc():
    return drawing(
        tables=table("LAYER", [(0, "LAYER"), (2, "Walls"), (70, 0), (62, 3)],
                     [(0, "LAYER"), (2, "WALLS"), (70, 0), (62, 4)]),
        entities=LINES)


@pytest.mark.parametrize("name,acad", VERSIONS, ids=NAMES)
def test_empty_drawing_has_the_sections_of_its_version(name, acad):
    text = drawing().to_dxf(name)
    assert text.endswith("  0\r\nEOF\r\n")
    assert (1, acad) in groups(text)
    if name == "r12":
        assert section_names(text) == ["HEADER", "TABLES", "BLOCKS", "ENTITIES"]
        assert not {c for c, _ in groups(text)} & {330, 100, 105}
    else:
        assert section_names(text) == ["HEADER", "CLASSES", "TABLES", "BLOCKS", "ENTITIES", "OBJECTS"]
    audit(text)


def test_names_are_cleaned_and_merged_without_regard_to_case(lines_doc):
    text = lines_doc.to_dxf()
    back = _velmox.read(text.encode("utf-8"))
    names = [layer["name"] for layer in back.layers]
    assert names.count("Walls") == 1 and "WALLS" not in names
    assert names.count("A_B") == 1
    assert [e["layer"] for e in back.models[0]["entities"]] == ["Walls", "Walls", "A_B", "A_B"]
    walls = next(layer for layer in back.layers if layer["name"] == "Walls")
    assert walls["color"] == {"type": "aci", "index": 3}


@pytest.mark.parametrize("version", NAMES)
def test_lines_and_points_come_back(lines_doc, version):
    text = lines_doc.to_dxf(version)
    theirs = audit(text)
    back = _velmox.read(text.encode("utf-8"))
    ours = [e["kind"] for e in back.models[0]["entities"]]
    assert ours == [e["kind"] for e in lines_doc.models[0]["entities"]]
    colors = [e["color"] for e in back.models[0]["entities"]]
    assert colors[0] == {"type": "aci", "index": 1}
    if version in ("r12", "r2000"):
        assert colors[1] == {"type": "aci", "index": 158}
    else:
        assert colors[1] == {"type": "rgb", "r": 10, "g": 20, "b": 30}
    # ezdxf sees the same coordinates and layers.
    msp = list(theirs.modelspace())
    assert [e.dxftype() for e in msp] == ["LINE", "LINE", "POINT", "POINT"]
    assert tuple(msp[0].dxf.end) == (3.0, -4.25, 1.0)
    assert msp[1].dxf.end[1] == 1e17 and msp[1].dxf.end[0] == 1e-7
    assert [e.dxf.layer for e in msp] == ["Walls", "Walls", "A_B", "A_B"]
    assert msp[0].dxf.color == 1


def layouts_doc(names):
    records = [[(0, "BLOCK_RECORD"), (5, "1F"), (2, "*Model_Space")]]
    objects = [(0, "LAYOUT"), (5, "50"), (100, "AcDbLayout"), (1, "Model"), (71, 0), (330, "1F")]
    entities = []
    for i, n in enumerate(names):
        block = "*Paper_Space" if i == 0 else f"*Paper_Space{i - 1}"
        handle = f"{0x60 + i:X}"
        records.append([(0, "BLOCK_RECORD"), (5, handle), (2, block)])
        objects += [(0, "LAYOUT"), (5, f"{0x70 + i:X}"), (100, "AcDbLayout"), (1, n), (71, i + 1), (330, handle)]
        entities += [(0, "POINT"), (330, handle), (67, 1), (8, "0"), (10, i), (20, 0)]
    return drawing(tables=table("BLOCK_RECORD", *records), objects=objects, entities=entities)


def test_layout_names_are_unique_and_keep_their_entities():
    doc = layouts_doc(["Plan", "plan", "Plan"])
    assert [m["name"] for m in doc.models] == ["Model", "Plan", "plan", "Plan"]
    text = doc.to_dxf()
    theirs = audit(text)
    assert [layout.name for layout in theirs.layouts] == ["Model", "Plan", "plan_2", "Plan_3"]
    back = _velmox.read(text.encode("utf-8"))
    assert [m["name"] for m in back.models] == ["Model", "Plan", "plan_2", "Plan_3"]
    assert [[e["kind"]["position"]["x"] for e in m["entities"]] for m in back.models] == [[], [0.0], [1.0], [2.0]]
    # R12 has one paper space: all three points are on it.
    r12 = _velmox.read(doc.to_dxf("r12").encode("utf-8"))
    assert sum(len(m["entities"]) for m in r12.models[1:]) == 3


def test_extended_data_reaches_ezdxf():
    doc = drawing(entities=[(0, "LINE"), (8, "0"), (10, 0), (20, 0), (11, 1), (21, 1),
                            (1001, "MYAPP"), (1000, "a"), (1040, 2), (1070, 7), (1002, "{"), (1002, "}")],
                  tables=table("APPID", [(0, "APPID"), (2, "MYAPP"), (70, 0)]))
    for version in NAMES:
        theirs = audit(doc.to_dxf(version))
        line = next(iter(theirs.modelspace()))
        assert line.get_xdata("MYAPP") == [(1000, "a"), (1040, 2.0), (1070, 7), (1002, "{"), (1002, "}")], version


def test_non_ascii_text_by_version():
    doc = drawing(entities=[(0, "LINE"), (8, "Café"), (10, 0), (20, 0), (11, 1), (21, 1)])
    assert "Café" in doc.to_dxf("r2007")
    assert "Caf\\U+00E9" in doc.to_dxf("r2004")
    assert next(iter(audit(doc.to_dxf("r2007")).modelspace())).dxf.layer == "Café"
    back = _velmox.read(doc.to_dxf("r2004").encode("ascii"))
    assert back.models[0]["entities"][0]["layer"] == "Café"


def test_output_opens_in_gdal(tmp_path, lines_doc):
    from osgeo import ogr
    for version in NAMES:
        path = tmp_path / f"{version}.dxf"
        path.write_text(lines_doc.to_dxf(version), encoding="utf-8", newline="")
        ds = ogr.Open(str(path))
        assert ds is not None and ds.GetDriver().GetName() == "DXF", version
        layer = ds.GetLayerByName("entities")
        assert layer.GetFeatureCount() == 4
        assert sorted({f.GetField("Layer") for f in layer}) == ["A_B", "Walls"]
