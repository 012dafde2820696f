"""read_citygml on the sample corpus and on crafted inputs; the validation
report of CityGmlDocument.validate; option texts at the edge."""
import json
import pathlib

import pytest

import _velmox

CORPUS = pathlib.Path(__file__).resolve().parents[2] / ".." / "shared" / "testdata"
CORE = "http://www.opengis.net/citygml/2.0"
MINIMAL = f'<CityModel xmlns="{CORE}"/>'.encode()

REPORT_KEYS = ["elements", "ids", "references", "polygons", "interiors", "positions", "attributes"]


def citygml_rows():
    """(path, namespace version, declared encoding) of every CityGML sample."""
    rows = []
    for line in (CORPUS / "MANIFEST.tsv").read_text(encoding="utf-8").splitlines()[1:]:
        fields = line.split("\t")
        if fields[6].startswith("XML CityGML ns"):
            version = fields[6].split()[3].rstrip(";")
            encoding = fields[6].split("encoding ")[1].split()[0]
            rows.append((fields[0], version, encoding))
    return rows


ROWS = citygml_rows()


def test_corpus_is_present():
    assert len(ROWS) >= 17


@pytest.mark.parametrize("path,version,encoding", ROWS, ids=[r[0] for r in ROWS])
def test_corpus_file(path, version, encoding):
    data = (CORPUS / path).read_bytes()
    assert _velmox.detect(data) == ("city_gml" if version == "2.0" else None)
    if encoding.upper() != "UTF-8":
        # Files that declare another encoding are refused at the declaration,
        # whatever their namespace.
        with pytest.raises(_velmox.UnsupportedError) as info:
            _velmox.read_citygml(data)
        assert str(info.value) == "unsupported: CityGML XML encoding must be UTF-8"
        return
    if version != "2.0":
        with pytest.raises(_velmox.UnknownFormatError):
            _velmox.read_citygml(data)
        return
    doc = _velmox.read_citygml(data)
    report = doc.validate('{"geometry":false}')
    assert list(report) == REPORT_KEYS
    assert report["elements"] > 10
    assert doc.validate('{"geometry":false,"limits":{"max_depth":64}}') == report


# Geometry on: the PLATEAU files give every coordinate as latitude, longitude,
# height (EPSG:6697), a left-handed order, so exterior shells that run
# counter-clockwise seen from outside on the ground enclose a negative volume
# when read as x, y, z; the orientation check swaps the first two axes for
# such a CRS, and the files validate. Named as a projected CRS (EPSG:6677,
# the same length, so offsets stay), the same coordinates are reversed
# shells: the first finding is the last solid in the document, since the walk
# takes siblings from the last to the first.
GEOMETRY_FINDINGS = [
    ("citygml/buildings/plateau_64413325_bldg_6697_op.gml", 155751),
    ("citygml/generic/plateau_53392565_gen_6697.gml", 24183),
    ("citygml/vegetation/plateau_tsukuba_54401008_veg_6697_op.gml", 40425),
]


@pytest.mark.parametrize("path,offset", GEOMETRY_FINDINGS, ids=[p for p, _ in GEOMETRY_FINDINGS])
def test_geometry_findings_on_plateau_files(path, offset):
    data = (CORPUS / path).read_bytes()
    doc = _velmox.read_citygml(data)
    assert doc.validate()["polygons"] > 0
    assert doc.to_gml() == _velmox.read_citygml(doc.to_gml()).to_gml()
    projected = data.replace(b"/EPSG/0/6697", b"/EPSG/0/6677")
    assert projected != data
    with pytest.raises(_velmox.InvalidDataError) as info:
        _velmox.read_citygml(projected).validate()
    assert str(info.value) == (f"invalid data at offset {offset}: "
                               "shell volume is degenerate or its orientation is reversed")
    # Offsets count from after the byte-order mark.
    bom = 3 if data.startswith(b"\xef\xbb\xbf") else 0
    assert data[offset + bom:].startswith(b"<gml:exterior>")


def test_geometry_passes_on_the_other_files():
    for path, version, encoding in ROWS:
        if version != "2.0" or encoding.upper() != "UTF-8":
            continue
        if any(path == p for p, _ in GEOMETRY_FINDINGS):
            continue
        doc = _velmox.read_citygml((CORPUS / path).read_bytes())
        assert list(doc.validate()) == REPORT_KEYS, path


def test_minimal_model_report():
    doc = _velmox.read_citygml(MINIMAL)
    assert doc.validate() == {k: (1 if k == "elements" else 0) for k in REPORT_KEYS}
    assert doc.validate("{}") == doc.validate(None)


READ_ERRORS = [
    ("empty", b"", _velmox.UnknownFormatError, "unrecognized file format"),
    ("citygml-1.0", b'<CityModel xmlns="http://www.opengis.net/citygml/1.0"/>', _velmox.UnknownFormatError,
     "unrecognized file format"),
    ("not-utf8", MINIMAL + b"\xff", _velmox.InvalidDataError, "invalid data at offset 0: XML must be UTF-8"),
    ("doctype", b"<!DOCTYPE x>" + MINIMAL, _velmox.InvalidDataError,
     "invalid data at offset 0: DTD declarations are forbidden"),
    ("pi", b"<?pi?>" + MINIMAL, _velmox.UnsupportedError, "unsupported: XML processing instructions"),
    ("duplicate-id", f'<CityModel xmlns="{CORE}" xmlns:gml="http://www.opengis.net/gml"><a gml:id="x"/>'
     '<b gml:id="x"/></CityModel>'.encode(), _velmox.InvalidDataError,
     "invalid data at offset {<a }: duplicate gml:id"),
    ("external-href", f'<CityModel xmlns="{CORE}" xmlns:x="http://www.w3.org/1999/xlink"><a x:href="b.gml#c"/>'
     '</CityModel>'.encode(), _velmox.UnsupportedError, "unsupported: external GML references are not resolved"),
    ("poslist-token", f'<CityModel xmlns="{CORE}" xmlns:gml="http://www.opengis.net/gml"><gml:posList>1,2'
     '</gml:posList></CityModel>'.encode(), _velmox.InvalidDataError,
     "invalid data at offset {<gml:posList}: invalid GML coordinate"),
]


@pytest.mark.parametrize("data,error,message", [r[1:] for r in READ_ERRORS], ids=[r[0] for r in READ_ERRORS])
def test_read_errors(data, error, message):
    # "{marker}" stands for the offset of the marker in the input.
    if "{" in message:
        marker = message[message.index("{") + 1:message.index("}")]
        message = message.replace("{" + marker + "}", str(data.index(marker.encode())))
    with pytest.raises(error) as info:
        _velmox.read_citygml(data)
    assert str(info.value) == message


def test_geometry_is_off_while_reading_and_on_in_validate():
    bow_tie = (f'<CityModel xmlns="{CORE}" xmlns:gml="http://www.opengis.net/gml"><gml:Polygon><gml:exterior>'
               '<gml:LinearRing><gml:posList>0 0 0 2 2 0 2 0 0 0 1 0 0 0 0</gml:posList></gml:LinearRing>'
               '</gml:exterior></gml:Polygon></CityModel>').encode()
    doc = _velmox.read_citygml(bow_tie)
    assert doc.validate('{"geometry":false}')["polygons"] == 1
    with pytest.raises(_velmox.InvalidDataError) as info:
        doc.validate()
    offset = bow_tie.index(b"<gml:Polygon")
    assert str(info.value) == f"invalid data at offset {offset}: polygon ring intersects itself"


LIMIT_TEXTS = [
    ("depth-0", '{"limits":{"max_depth":0}}', _velmox.LimitExceededError, "limit exceeded: XML depth"),
    ("input-bytes", '{"limits":{"max_input_bytes":10}}', _velmox.LimitExceededError,
     "limit exceeded: XML input bytes"),
    ("nodes", '{"limits":{"max_objects":0}}', _velmox.LimitExceededError, "limit exceeded: XML nodes"),
]


@pytest.mark.parametrize("text,error,message", [r[1:] for r in LIMIT_TEXTS], ids=[r[0] for r in LIMIT_TEXTS])
def test_limits_from_the_option_text(text, error, message):
    with pytest.raises(error) as info:
        _velmox.read_citygml(MINIMAL, text)
    assert str(info.value) == message


OPTION_TEXT_ERRORS = [
    ("depth-u32", '{"limits":{"max_depth":4294967296}}',
     "invalid value: integer `4294967296`, expected u32 at line 1 column 33"),
    ("objects-negative", '{"limits":{"max_objects":-1}}',
     "invalid value: integer `-1`, expected u64 at line 1 column 27"),
    ("objects-float", '{"limits":{"max_objects":1.0}}',
     "invalid type: floating point `1.0`, expected u64 at line 1 column 28"),
    ("string-bytes-u32", '{"limits":{"max_string_bytes":4294967296}}',
     "invalid value: integer `4294967296`, expected u32 at line 1 column 40"),
    ("keep-raw-type", '{"keep_raw":1}', "invalid type: integer `1`, expected a boolean at line 1 column 13"),
    ("codepage-type", '{"fallback_codepage":5}', "invalid type: integer `5`, expected a string at line 1 column 22"),
]


@pytest.mark.parametrize("text,message", [r[1:] for r in OPTION_TEXT_ERRORS], ids=[r[0] for r in OPTION_TEXT_ERRORS])
def test_option_text_errors(text, message):
    with pytest.raises(ValueError) as info:
        _velmox.read_citygml(MINIMAL, text)
    assert str(info.value) == message


def test_option_text_at_the_edge_passes():
    doc = _velmox.read_citygml(MINIMAL, '{"limits":{"max_depth":4294967295,"max_objects":18446744073709551615}}')
    assert doc.validate()["elements"] == 1


def test_validate_option_texts():
    doc = _velmox.read_citygml(MINIMAL)
    with pytest.raises(ValueError) as info:
        doc.validate('{"max_geometry_work":-1}')
    assert str(info.value) == "invalid value: integer `-1`, expected u64 at line 1 column 23"
    assert doc.validate('{"max_geometry_work":0,"tolerance":0}')["elements"] == 1


def city(body, crlf=False):
    """A CityModel around `body`, with the namespaces the cases use."""
    text = (f'<CityModel xmlns="{CORE}" xmlns:gml="http://www.opengis.net/gml" '
            'xmlns:bldg="http://www.opengis.net/citygml/building/2.0" '
            'xmlns:gen="http://www.opengis.net/citygml/generics/2.0" '
            f'xmlns:xlink="http://www.w3.org/1999/xlink">\n{body}\n</CityModel>\n')
    return (text.replace("\n", "\r\n") if crlf else text).encode()


def polygon(pid, pos_list):
    return (f'<gml:Polygon gml:id="{pid}"><gml:exterior><gml:LinearRing>'
            f'<gml:posList>{pos_list}</gml:posList></gml:LinearRing></gml:exterior></gml:Polygon>')


RING = "0.000 0.000 1.000 10.000 0.000 1.000 10.000 10.000 1.000 0.000 0.000 1.000"
BUILDING = ('<cityObjectMember><bldg:Building gml:id="b1"><gml:name>A long building name here</gml:name>'
            '<gen:stringAttribute name="use"><gen:value>a value longer than fifteen</gen:value>'
            '</gen:stringAttribute><!-- a comment between elements, long enough to need a block -->'
            '<bldg:lod2MultiSurface><gml:MultiSurface><gml:surfaceMember xlink:href="#p2"/>'
            '<gml:surfaceMember><gml:OrientableSurface orientation="-"><gml:baseSurface xlink:href="#p2"/>'
            '</gml:OrientableSurface></gml:surfaceMember>'
            f'<gml:surfaceMember>{polygon("p1", RING)}</gml:surfaceMember>'
            f'<gml:surfaceMember>{polygon("p2", "{p2}")}</gml:surfaceMember>'
            '</gml:MultiSurface></bldg:lod2MultiSurface></bldg:Building></cityObjectMember>')

# The same document with its texts in each form the reader meets: read as it
# lies in the input, with line ends to normalise, with references, split by
# comments inside a kept text, and referenced before and after its place.
TEXT_FORMS = [
    ("plain", city(BUILDING.replace("{p2}", RING))),
    ("crlf", city(BUILDING.replace("{p2}", RING.replace(" 10.000 10.000", "\n10.000 10.000")), crlf=True)),
    ("references", city(BUILDING.replace("{p2}", RING.replace(" 1.000 10", " 1&#46;000&#x20;10")))),
    ("cdata", city(BUILDING.replace("{p2}", f"<![CDATA[{RING}]]>"))),
    ("comment-in-poslist", city(BUILDING.replace("{p2}", RING.replace(" 10.000 10.000", " <!--x--> 10.000 10.000")))),
    ("comment-in-name", city(BUILDING.replace("{p2}", RING).replace("A long building", "A long<!-- c --> building"))),
    ("no-references", city(BUILDING.replace("{p2}", RING).replace('xlink:href="#p2"', 'gml:id="s"', 1)
                           .replace('<gml:baseSurface xlink:href="#p2"/>', "<gml:baseSurface/>"))),
    # Attribute values that the document keeps: as written, normalised
    # (a tab, a line end) and resolved (references), each past 15 bytes.
    ("attribute-values", city(BUILDING.replace("{p2}", RING)
                              .replace('gml:id="b1"', 'gml:id="building&#95;one&#x2D;long"')
                              .replace('name="use"', 'name="use of the\tbuilding\r\nhere"')
                              .replace("<gml:MultiSurface>", '<gml:MultiSurface srsName="EPSG:6697 written as is">'))),
]


@pytest.mark.parametrize("data", [r[1] for r in TEXT_FORMS], ids=[r[0] for r in TEXT_FORMS])
def test_read_maps_every_text_form_as_the_whole_tree_does(data):
    # read keeps only the texts it maps, mostly as spans of its input, and
    # follows references by targets found once; the document must be the
    # one that the whole tree of read_citygml maps to, after the input is gone.
    doc = _velmox.read(bytes(data))
    whole = _velmox.read_citygml(bytes(data)).to_document()
    assert doc.to_json() == whole.to_json()
    assert "A long building name here" in doc.to_json()


UNRESOLVED = [
    ("missing-target",
     city(BUILDING.replace("{p2}", RING).replace('xlink:href="#p2"/>', 'xlink:href="#nowhere"/>', 1))),
    ("target-not-gml", city(BUILDING.replace("{p2}", RING).replace('<gml:baseSurface xlink:href="#p2"/>',
                                                                   '<bldg:x xlink:href="#b1"/>'))),
]


@pytest.mark.parametrize("data", [r[1] for r in UNRESOLVED], ids=[r[0] for r in UNRESOLVED])
def test_read_meets_references_as_the_whole_tree_does(data):
    def outcome(call):
        try:
            return "ok", call().to_json()
        except _velmox.VelmoxError as e:
            return type(e).__name__, str(e)
    assert outcome(lambda: _velmox.read(data)) == outcome(lambda: _velmox.read_citygml(data).to_document())
