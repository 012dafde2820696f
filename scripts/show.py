"""Prints what the built _velmox module offers, reads one sample of each
format from the corpus beside the checkout, and, when any of them is not
there, shows the module on a small drawing and a small city model that it
makes here."""
import json
import pathlib

import _velmox

print(f"_velmox {_velmox.__version__} from {_velmox.__file__}")
print("attributes:", ", ".join(n for n in vars(_velmox) if not n.startswith("__") or n == "__version__"))

corpus = pathlib.Path(__file__).resolve().parent.parent.parent / "shared" / "testdata"
SAMPLES = [
    "dxf/ascii/AC1015/libredwg_sample_2000.dxf",
    "dwg/AC1015/libredwg_sample_2000.dwg",
    "dgn/v7/tika_testDGN7.dgn",
    "dgn/v8/gdal_test_dgnv8.dgn",
    "citygml/buildings/tumgis_Berlin_Moabit_1Bldg_v2.gml",
]

# A small R2000 drawing: a line, a circle, a closed lightweight polyline and
# a text on two layers.
DRAWING = """\
0
SECTION
2
HEADER
9
$ACADVER
1
AC1015
9
$INSUNITS
70
6
0
ENDSEC
0
SECTION
2
ENTITIES
0
LINE
8
walls
10
0.0
20
0.0
30
0.0
11
10.0
21
0.0
31
0.0
0
CIRCLE
8
walls
62
1
10
5.0
20
5.0
30
0.0
40
2.5
0
LWPOLYLINE
8
rooms
90
4
70
1
10
0.0
20
0.0
10
10.0
20
0.0
10
10.0
20
8.0
10
0.0
20
8.0
0
TEXT
8
rooms
10
1.0
20
1.0
30
0.0
40
0.5
1
Room 1
0
ENDSEC
0
EOF
"""


def city_model():
    """A CityGML 2.0 model of one building: an LoD2 box of six faces."""
    w, d, h = 10.0, 8.0, 6.0
    base = [(0.0, 0.0, 0.0), (w, 0.0, 0.0), (w, d, 0.0), (0.0, d, 0.0)]
    top = [(x, y, h) for x, y, _ in base]
    faces = [base[::-1], top] + [[base[k], base[(k + 1) % 4], top[(k + 1) % 4], top[k]] for k in range(4)]
    members = []
    for k, ring in enumerate(faces):
        pos = " ".join(f"{x:g} {y:g} {z:g}" for x, y, z in ring + [ring[0]])
        members.append(f'<gml:surfaceMember><gml:Polygon gml:id="b1_f{k}"><gml:exterior><gml:LinearRing>'
                       f'<gml:posList>{pos}</gml:posList></gml:LinearRing></gml:exterior></gml:Polygon>'
                       '</gml:surfaceMember>')
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<core:CityModel xmlns:core="http://www.opengis.net/citygml/2.0" xmlns:gml="http://www.opengis.net/gml"'
            ' xmlns:bldg="http://www.opengis.net/citygml/building/2.0"'
            ' xmlns:gen="http://www.opengis.net/citygml/generics/2.0">\n'
            '<gml:boundedBy><gml:Envelope srsName="EPSG:6697" srsDimension="3">'
            f'<gml:lowerCorner>0 0 0</gml:lowerCorner><gml:upperCorner>{w:g} {d:g} {h:g}</gml:upperCorner>'
            '</gml:Envelope></gml:boundedBy>\n'
            '<core:cityObjectMember><bldg:Building gml:id="b1"><gml:name>Building 1</gml:name>'
            '<gen:doubleAttribute name="height"><gen:value>6.0</gen:value></gen:doubleAttribute>'
            f'<bldg:measuredHeight uom="m">{h:g}</bldg:measuredHeight>'
            '<bldg:lod2MultiSurface><gml:MultiSurface>' + "".join(members) +
            '</gml:MultiSurface></bldg:lod2MultiSurface></bldg:Building></core:cityObjectMember>\n'
            '</core:CityModel>\n').encode()


def kinds_of(doc):
    for i, m in enumerate(doc.models):
        kinds = {}
        for e in m["entities"]:
            k = e["kind"]["type"]
            kinds[k] = kinds.get(k, 0) + 1
        print(f"  model {i} {m['name']!r}: {len(m['entities'])} entities {kinds}")


def head(text, lines):
    shown = text.splitlines()[:lines]
    return "\n".join("    " + line for line in shown) + f"\n    ... ({len(text):,} characters in all)"


def show_made():
    print("\nA drawing made here (DXF text):")
    doc = _velmox.read(DRAWING.encode())
    print(f"  read: {doc!r}")
    kinds_of(doc)
    text = doc.to_json()
    print(f"  to_json: {len(text):,} characters; the line: {json.dumps(doc.models[0]['entities'][0]['kind'])}")
    print("  to_svg:\n" + head(doc.to_svg(model=0), 4))
    r12 = doc.to_dxf("r12")
    print(f"  to_dxf('r12'): {len(r12):,} characters; read again: {_velmox.read(r12.encode())!r}")
    back = _velmox.Document.from_json(text)
    print(f"  from_json(to_json()) gives the same JSON: {back.to_json() == text}")

    print("\nA city model made here (CityGML 2.0, one LoD2 building):")
    data = city_model()
    city = _velmox.read_citygml(data)
    report = city.validate()
    print(f"  read_citygml + validate: {json.dumps(report)[:200]}")
    print(f"  to_gml: {len(city.to_gml()):,} characters; to_json: {len(city.to_json()):,} characters")
    doc = _velmox.read(data)
    print(f"  read (to the document model): {doc!r}")
    kinds_of(doc)
    out = doc.to_citygml("EPSG:6697", 2)
    again = _velmox.read_citygml(out.encode() if isinstance(out, str) else out).validate()
    print(f"  to_citygml: {len(out):,} characters; read and validated again: {json.dumps(again)[:200]}")


missing = 0
if not corpus.is_dir():
    print(f"no sample corpus beside the checkout ({corpus})")
for relative in SAMPLES if corpus.is_dir() else []:
    path = corpus / relative
    if not path.is_file():
        print(f"{relative}: not in the corpus beside the checkout")
        missing += 1
        continue
    doc = _velmox.read(path)
    print(f"{path.name}: {doc!r}")
    kinds_of(doc)
    if relative.startswith("citygml/"):
        print(f"read_citygml: validation {_velmox.read_citygml(path.read_bytes()).validate()}")
if missing or not corpus.is_dir():
    show_made()
