"""Document.to_dgn: documents written on the corpus V8 seeds read back as
"dgn_v8" with their layers, geometry, texts and tags; python3-olefile, an
independent compound-file reader, opens every output with its defect checks
raised; every refusal of the writer arrives as its Python exception."""
import io
import json
import math
import os
import pathlib
import re
import struct
import subprocess
import sys
import zlib

import olefile
import pytest

import _velmox
from thread_fixtures import build_thread_counter

TESTDATA = pathlib.Path(__file__).resolve().parents[2] / ".." / "shared" / "testdata"
SEED_2D = "dgn/v8/msp_2dMetricGeneral.dgn"
SEED_3D = "dgn/v8/msp_3dMetricGeneral.dgn"
GRAPHIC = "Dgn-Md/#000000/Dgn^G/$1"


def corpus(relative):
    path = TESTDATA / relative
    assert path.is_file(), f"missing sample {path}"
    return path.read_bytes()


def P(x, y, z=0.0):
    return {"x": x, "y": y, "z": z}


Z = {"x": 0.0, "y": 0.0, "z": 1.0}


def vertex(x, y, bulge=0.0, width=0.0):
    return {"position": P(x, y), "bulge": bulge, "start_width": 0.0, "end_width": width}


def ent(kind, **over):
    e = {"id": None, "layer": "A", "color": {"type": "by_layer"}, "linetype": None,
         "lineweight": {"type": "by_layer"}, "visible": True, "kind": kind, "attributes": [], "props": {}}
    e.update(over)
    return e


def layer(name):
    return {"name": name, "id": None, "color": {"type": "by_layer"}, "linetype": None,
            "lineweight": {"type": "by_layer"}, "visible": True, "frozen": False, "locked": False,
            "plottable": True, "description": None, "props": {}}


def doc_json(entities, is_3d=False, layers=("A", "B"), unit="millimeter", models=1, kind="model"):
    model = {"name": "Model", "id": None, "kind": kind, "is_3d": is_3d, "entities": entities, "props": {}}
    return {"source": {"format": "dxf", "version": "AC1032", "application": None, "codepage": None},
            "units": {"unit": unit, "meters_per_unit": None}, "layers": [layer(n) for n in layers],
            "linetypes": [], "text_styles": [], "blocks": [], "models": [model] * models, "props": {},
            "warnings": []}


def doc(entities, **kw):
    return _velmox.Document.from_json(json.dumps(doc_json(entities, **kw)))


def write(document, seed=SEED_2D, **options):
    seed_bytes = corpus(seed) if isinstance(seed, str) else seed
    options.setdefault("clear_seed_model", True)
    return document.to_dgn(seed_bytes, json.dumps(options))


def ole(data):
    return olefile.OleFileIO(io.BytesIO(data), raise_defects=olefile.DEFECT_POTENTIAL)


def records(page):
    """The element records of a page stream (the u32 prefix dropped)."""
    body = zlib.decompress(page[16:])
    out, at = [], 0
    while at < len(body):
        words = struct.unpack_from("<I", body, at + 8)[0]
        out.append(body[at + 4:at + 4 + 2 * words])
        at += 4 + 2 * words
    return out


def text(value="AB", **over):
    t = {"type": "text", "position": P(1, 1), "end_point": None, "height": 2.0, "rotation": 0.0,
         "width_factor": 0.5, "oblique": 0.0, "value": value, "style": None, "halign": "left",
         "valign": "baseline", "normal": Z}
    t.update(over)
    return t


def attribute(tag, value, set_name="S"):
    return {"tag": tag, "value": value, "set": set_name, "position": None, "invisible": False, "layer": None,
            "display": None, "props": {}}


GEOMETRY = [
    ent({"type": "point", "position": P(1, 2)}),
    ent({"type": "line", "start": P(0, 0), "end": P(10, 5)}, layer="B"),
    ent({"type": "polyline", "vertices": [vertex(0, 0), vertex(5, 0), vertex(5, 5)], "closed": False,
         "normal": Z}),
    ent({"type": "polyline", "vertices": [vertex(0, 0), vertex(5, 0), vertex(5, 5)], "closed": True,
         "normal": Z}),
    ent({"type": "polyline", "vertices": [vertex(0, 0, bulge=1.0), vertex(2, 0)], "closed": False, "normal": Z}),
    ent({"type": "circle", "center": P(3, 3), "radius": 2.0, "normal": Z}),
    ent({"type": "arc", "center": P(3, 3), "radius": 2.0, "start_angle": 0.0, "end_angle": 1.5, "normal": Z}),
    ent({"type": "ellipse", "center": P(3, 3), "major_axis": {"x": 4.0, "y": 0.0, "z": 0.0}, "ratio": 0.5,
         "start_param": 0.0, "end_param": 2 * math.pi, "normal": Z}),
    ent({"type": "polygon", "exterior": [P(0, 0), P(10, 0), P(10, 10), P(0, 10), P(0, 0)],
         "interiors": [[P(2, 2), P(4, 2), P(4, 4), P(2, 4), P(2, 2)]]}),
    ent(text(), attributes=[attribute("T1", "hello"), attribute("N", 5), attribute("D", 2.5)]),
]


def entities_of(data):
    return json.loads(_velmox.read(data).to_json())["models"][0]["entities"]


def close(a, b):
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(close(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return len(a) == len(b) and all(close(x, y) for x, y in zip(a, b))
    if isinstance(a, float) or isinstance(b, float):
        return math.isclose(a, b, rel_tol=1e-9, abs_tol=1e-9)
    return a == b


@pytest.mark.parametrize("seed,is_3d", [(SEED_2D, False), (SEED_3D, True)])
def test_an_empty_model_gives_one_empty_graphic_page_and_levels_per_layer(seed, is_3d):
    out = write(doc([], is_3d=is_3d), seed)
    f = ole(out)
    pages = [p for p in f.listdir() if p[:3] == ["Dgn-Md", "#000000", "Dgn^G"]]
    assert pages == [["Dgn-Md", "#000000", "Dgn^G", "$1"]]
    page = f.openstream(GRAPHIC).read()
    assert struct.unpack_from("<4I", page)[0] == 0 and struct.unpack_from("<4I", page)[3] == 0
    assert zlib.decompress(page[16:]) == b""
    back = _velmox.read(out)
    assert back.format == "dgn_v8"
    names = [l["name"] for l in back.layers]
    assert "A" in names and "B" in names
    assert json.loads(back.to_json())["models"][0]["entities"] == []


def whole_stream(stream):
    """zlib's inflate of one whole zlib stream with nothing after it."""
    z = zlib.decompressobj()
    body = z.decompress(stream) + z.flush()
    assert z.eof and z.unused_data == b""
    return body


@pytest.mark.parametrize("seed,is_3d", [(SEED_2D, False), (SEED_3D, True)])
def test_every_written_stream_is_level_6_and_inflates_to_its_page_body(seed, is_3d):
    # Lines over several graphic pages, the mixed geometry, new levels: every
    # stream the writer composes starts with the zlib header of level 6
    # (FLEVEL 2) and zlib inflates it whole; a page's body is its records,
    # each after a u32 0, as many as the page header counts.
    lines = [ent({"type": "line", "start": P(i, 0), "end": P(i, 7)}, layer=f"L{i % 3}") for i in range(6000)]
    out = write(doc(lines + GEOMETRY, is_3d=is_3d, layers=("A", "B", "L0", "L1", "L2")), seed)
    f = ole(out)
    streams = {"/".join(p): f.openstream(p).read() for p in f.listdir()}
    pages = [p for p in streams if re.fullmatch(r"(Dgn-Md/#000000/Dgn\^G|Dgn\^Nm)/\$\d+", p)]
    assert sum(p.startswith("Dgn-Md/#000000/Dgn^G/") for p in pages) >= 3
    composed = [(p, streams[p], 16) for p in pages]
    composed += [("Dgn-Md/#000000/Dgn~Mh", streams["Dgn-Md/#000000/Dgn~Mh"], 0), ("Dgn~H", streams["Dgn~H"], 20)]
    records_seen = 0
    for path, data, at in composed:
        head = data[at:at + 2]
        assert head[0] == 0x78 and head[1] >> 6 == 2 and (head[0] * 256 + head[1]) % 31 == 0, path
        body = whole_stream(data[at:])
        if at != 16:
            continue
        count, _, number, count_again = struct.unpack_from("<4I", data)
        assert count == count_again and number == int(path.rsplit("$", 1)[1]), path
        n, pos = 0, 0
        while pos < len(body):
            assert body[pos:pos + 4] == b"\0\0\0\0", path
            pos += 4 + 2 * struct.unpack_from("<I", body, pos + 8)[0]
            n += 1
        assert pos == len(body) and n == count, path
        records_seen += n if "Dgn^G" in path else 0
    assert records_seen >= len(lines) + len(GEOMETRY)
    assert len(whole_stream(streams["Dgn~H"][20:])) == 1576
    assert sum(e["kind"]["type"] == "line" for e in entities_of(out)) >= len(lines)


# Writes a document of many pages three times with the thread counter
# preloaded, then lists the process's threads: the interpreter has started
# none of its own, so any but the calling one was left by the writer. Last, a
# Python thread shows that the counter counts.
THREAD_COUNT = """
import ctypes, json, os, sys, threading, _velmox
created = ctypes.CDLL(None).threads_created
created.restype = ctypes.c_long
seed, text = open(sys.argv[1], "rb").read(), sys.stdin.read()
document = _velmox.Document.from_json(text)
before = created()
for _ in range(3):
    out = document.to_dgn(seed, json.dumps({"clear_seed_model": True}))
made, left = created() - before, len(os.listdir("/proc/self/task")) - 1
before = created()
python = threading.Thread(target=lambda: None)
python.start()
python.join()
print(made, left, created() - before, len(out))
"""


def test_to_dgn_starts_no_thread(tmp_path):
    # The write releases the interpreter lock; it must not hand its pages to
    # threads of its own, nor leave any behind.
    lines = [ent({"type": "line", "start": P(i, 0), "end": P(i, 7)}) for i in range(60000)]
    env = dict(os.environ, LD_PRELOAD=str(build_thread_counter(tmp_path)))
    run = subprocess.run([sys.executable, "-c", THREAD_COUNT, str(TESTDATA / SEED_2D)],
                         input=json.dumps(doc_json(lines)), capture_output=True, text=True, env=env)
    assert run.returncode == 0, run.stderr
    made, left, python, size = map(int, run.stdout.split())
    assert size > 500_000
    assert (made, left, python) == (0, 0, 1)


@pytest.mark.parametrize("seed,is_3d", [(SEED_2D, False), (SEED_3D, True)])
def test_hidden_entities_stay_hidden(seed, is_3d):
    line = {"type": "line", "start": P(0, 0), "end": P(10, 5)}
    chain = {"type": "polyline", "vertices": [vertex(0, 0, 1.0), vertex(2, 0)], "closed": False, "normal": Z}
    wrote = [ent(line, visible=False), ent(line), ent(chain, visible=False)]
    back = entities_of(write(doc(wrote, is_3d=is_3d), seed))
    assert [e["visible"] for e in back] == [False, True, False]


@pytest.mark.parametrize("seed,is_3d", [(SEED_2D, False), (SEED_3D, True)])
def test_geometry_texts_and_tags_read_back(seed, is_3d):
    out = write(doc(GEOMETRY, is_3d=is_3d), seed)
    ole(out)
    back = entities_of(out)
    assert len(back) == len(GEOMETRY)
    for wrote, got in zip(GEOMETRY, back):
        assert got["layer"] == wrote["layer"]
        kind = wrote["kind"]["type"]
        if kind in ("point", "line", "circle", "arc", "ellipse"):
            assert close(wrote["kind"], got["kind"]), (kind, got["kind"])
        elif kind == "polyline" and wrote["kind"]["vertices"][0]["bulge"] == 0:
            ring = [v["position"] for v in got["kind"]["vertices"]]
            expected = [v["position"] for v in wrote["kind"]["vertices"]]
            assert close(expected, ring) and got["kind"]["closed"] == wrote["kind"]["closed"]
        elif kind == "polyline":
            # One bulge of 1 from (0, 0) to (2, 0): a complex chain of one half
            # circle with its centre at (1, 0).
            assert got["kind"]["type"] == "group" and got["kind"]["group_kind"] == "complex_chain"
            (arc,) = got["kind"]["children"]
            assert arc["kind"]["type"] == "arc"
            assert close(arc["kind"]["center"], P(1, 0)) and math.isclose(arc["kind"]["radius"], 1.0)
            assert math.isclose(arc["kind"]["start_angle"], math.pi)
            assert math.isclose(arc["kind"]["end_angle"], 2 * math.pi)
        elif kind == "polygon":
            assert got["kind"]["type"] == "group" and got["kind"]["group_kind"] == "cell"
            rings = [[v["position"] for v in c["kind"]["vertices"]] for c in got["kind"]["children"]]
            assert close(rings, [wrote["kind"]["exterior"][:-1], wrote["kind"]["interiors"][0][:-1]])
        elif kind == "text":
            assert got["kind"]["value"] == "AB" and math.isclose(got["kind"]["height"], 2.0)
            assert math.isclose(got["kind"]["width_factor"], 0.5)
            assert close(got["kind"]["position"], P(1, 1))
            assert [(a["set"], a["tag"], a["value"]) for a in got["attributes"]] == [
                ("S", "T1", "hello"), ("S", "N", 5), ("S", "D", 2.5)]


def test_the_text_ab_is_the_176_byte_record():
    out = write(doc([ent(text())]))
    (rec,) = [r for r in records(ole(out).openstream(GRAPHIC).read()) if r[0] == 17]
    # 176 bytes before linkages, padded to 176: no linkage without a code page.
    assert len(rec) == 176 and struct.unpack_from("<I", rec, 8)[0] == 88
    assert struct.unpack_from("<HH", rec, 108) == (2, 6)
    assert rec[170:176] == bytes([0xFF, 0xFD, 0x41, 0x00, 0x42, 0x00])
    seed_scale = 1000.0 / 0.006  # width 1 in a seed of 1000 UOR per millimetre... checked relatively below
    width, height, length, box = struct.unpack_from("<4d", rec, 112)
    assert math.isclose(height, 2 * width) and math.isclose(box, 2 * length / 2)
    assert math.isclose(width * 0.006, length / 2) and seed_scale > 0


def test_new_element_ids_lie_above_every_seed_id():
    seed = corpus("dgn/v8/msp_Complex_Element_Sample_dataset.dgn")
    seed_doc = json.loads(_velmox.read(seed).to_json())
    seed_ids = [e["id"] for e in seed_doc["models"][0]["entities"] if e["id"] is not None]
    assert seed_ids
    out = write(doc(GEOMETRY[:3], is_3d=seed_doc["models"][0]["is_3d"], unit=seed_doc["units"]["unit"]), seed)
    ids = [e["id"] for e in entities_of(out)]
    assert min(ids) > max(seed_ids)


def test_an_output_is_itself_a_valid_seed():
    # Without the seed's control records the output model is empty again.
    first = write(doc([]), preserve_seed_controls=False)
    assert write(doc([]), first, clear_seed_model=False)
    second = write(doc(GEOMETRY), first, clear_seed_model=False)
    third = write(doc(GEOMETRY[:2]), second)
    ole(third)
    assert len(entities_of(third)) == 2
    with pytest.raises(_velmox.UnsupportedError, match="nonempty seed requires clear_seed_model=true"):
        write(doc(GEOMETRY[:2]), second, clear_seed_model=False)


def spline():
    return ent({"type": "spline", "degree": 3, "knots": [0, 0, 0, 0, 1, 1, 1, 1],
                "control_points": [P(0, 0), P(1, 1), P(2, 1), P(3, 0)], "weights": [], "fit_points": [],
                "closed": False})


ERRORS = [
    ("two-models", lambda: write(doc([], models=2)), _velmox.UnsupportedError,
     "DGN writer requires exactly one source model"),
    ("2d-on-3d", lambda: write(doc([]), SEED_3D), _velmox.InvalidDataError,
     "source and seed model dimensions differ"),
    ("nonempty-seed", lambda: write(doc([]), clear_seed_model=False), _velmox.UnsupportedError,
     "nonempty seed requires clear_seed_model=true"),
    ("units", lambda: write(doc([], unit="inch")), _velmox.InvalidDataError,
     "source and seed units differ; convert coordinates explicitly"),
    ("layout", lambda: write(doc([], kind="layout")), _velmox.UnsupportedError,
     "DGN writer accepts design models only"),
    ("spline", lambda: write(doc([spline()])), _velmox.UnsupportedError,
     "DGN V8 writer: spline requires explicit conversion"),
    ("polyline-width", lambda: write(doc([ent({"type": "polyline", "vertices": [vertex(0, 0, width=0.5),
                                                                               vertex(1, 0)],
                                               "closed": False, "normal": Z})])),
     _velmox.UnsupportedError, "DGN polyline widths require explicit conversion"),
    ("centre-text", lambda: write(doc([ent(text(halign="center", valign="middle"))])), _velmox.UnsupportedError,
     "center/right DGN text needs measured dgn.text_length in drawing units"),
    ("codepage-unrepresentable", lambda: write(doc([ent(text("中文"))]), codepage="windows-1251"),
     _velmox.UnsupportedError, "text cannot be represented in selected DGN codepage"),
    ("codepage-not-windows", lambda: write(doc([ent(text("AB"))]), codepage="shift_jis"),
     _velmox.UnsupportedError, "DGN writer codepage must be windows-1250..1258"),
    ("codepage-unknown", lambda: write(doc([ent(text("AB"))]), codepage="no-such-page"),
     _velmox.UnsupportedError, "unknown DGN codepage"),
    ("tag-value-type", lambda: write(doc([ent({"type": "point", "position": P(0, 0)},
                                             attributes=[attribute("B", True)])])),
     _velmox.UnsupportedError, "DGN tag value type"),
    ("tag-type-mismatch", lambda: write(doc([ent({"type": "point", "position": P(0, 0)},
                                                attributes=[attribute("B", 1), attribute("B", "x")])])),
     _velmox.InvalidDataError, "DGN tag definition type mismatch"),
    ("rgb-absent", lambda: write(doc([ent({"type": "point", "position": P(0, 0)},
                                         color={"type": "rgb", "r": 1, "g": 2, "b": 3})])),
     _velmox.UnsupportedError, "RGB color is absent from seed palette; provide dgn.color_index explicitly"),
    ("not-a-seed", lambda: doc([]).to_dgn(b"no seed", None), _velmox.VelmoxError, ""),
]


@pytest.mark.parametrize("call,error,message", [row[1:] for row in ERRORS], ids=[row[0] for row in ERRORS])
def test_driver_errors_arrive_as_python_exceptions(call, error, message):
    with pytest.raises(error, match=message.replace("(", r"\(").replace(")", r"\)").replace(".", r"\.")):
        call()


# A normal is a direction: its length only has to be finite and nonzero, so
# one whose squares overflow or underflow a double still gives a +Z circle
# and text; a zero one is refused.
NORMALS = [
    ("tiny", 1e-200, None),
    ("huge", 1e200, None),
    ("zero", 0.0, "invalid normal"),
]


@pytest.mark.parametrize("z,error", [row[1:] for row in NORMALS], ids=[row[0] for row in NORMALS])
def test_normals_of_any_finite_length_are_directions(z, error):
    n = {"x": 0.0, "y": 0.0, "z": z}
    circle = ent({"type": "circle", "center": P(1, 2), "radius": 3.0, "normal": n})
    if error:
        with pytest.raises(_velmox.InvalidDataError, match=error):
            write(doc([circle]))
        return
    got = entities_of(write(doc([circle, ent(text("AB", normal=n))])))
    assert [e["kind"]["type"] for e in got] == ["circle", "text"]
    assert got[0]["kind"]["normal"] == Z and got[0]["kind"]["radius"] == 3.0
    assert close(got[1]["kind"]["normal"], Z)


def test_a_code_page_text_carries_the_code_page_linkage():
    out = write(doc([ent(text("Жук"))]), codepage="windows-1251")
    (rec,) = [r for r in records(ole(out).openstream(GRAPHIC).read()) if r[0] == 17]
    assert rec[170:173] == "Жук".encode("cp1251")
    linkages = rec[2 * struct.unpack_from("<I", rec, 8)[0]:]
    assert linkages[:16] == bytes.fromhex("0710d480000200000000000000e30400") [:12] + struct.pack("<I", 1251)
    assert entities_of(out)[0]["kind"]["value"] == "Жук"


def test_wide_integer_tags_become_doubles():
    e = ent({"type": "point", "position": P(0, 0)}, attributes=[attribute("W", 3000000000), attribute("W", 5)])
    got = entities_of(write(doc([e])))[0]["attributes"]
    assert [a["value"] for a in got] == [3000000000.0, 5.0]


def test_replaced_streams_keep_state_bits_times_and_class_ids():
    seed = corpus(SEED_2D)
    before, after = ole(seed), ole(write(doc(GEOMETRY)))
    for entry in ["Dgn~H", "Dgn-Md/#000000/Dgn~Mh", "Dgn-Md", "Dgn^Nm"]:
        a, b = before.direntries[before._find(entry)], after.direntries[after._find(entry)]
        assert (a.clsid, a.dwUserFlags, a.createTime, a.modifyTime) == (b.clsid, b.dwUserFlags, b.createTime,
                                                                         b.modifyTime)
    for entry in ["\x05SummaryInformation", "Dgn~S"]:
        if before.exists(entry):
            assert before.openstream(entry).read() == after.openstream(entry).read()


# Real documents. The writer refuses some kinds and some symbology; the test
# names each refusal with the writer's reason, converts symbology explicitly
# (colour index, style index, no text style) and drops what it refuses.
REFUSED_KINDS = {
    "spline": "DGN V8 writer: spline requires explicit conversion",
    "m_text": "DGN V8 writer: mtext requires explicit conversion",
    "insert": "DGN V8 writer: insert requires explicit conversion",
    "hatch": "DGN V8 writer: hatch requires explicit conversion",
    "dimension": "DGN V8 writer: dimension requires explicit conversion",
    "leader": "DGN V8 writer: leader requires explicit conversion",
    "viewport": "DGN V8 writer: viewport requires explicit conversion",
    "unknown": "DGN V8 writer: unknown requires explicit conversion",
    "image": "new raster attachment",
}
# What a written kind reads back as.
READ_BACK = {"point": "point", "line": "line", "circle": "circle", "arc": "arc", "ellipse": "ellipse",
             "text": "text", "face": "polyline", "polyline": "polyline", "bulged": "group", "polygon": "polyline",
             "holed": "group", "mesh": "group", "group": "group"}


def refusal(e):
    kind = e["kind"]["type"]
    if kind in REFUSED_KINDS:
        return REFUSED_KINDS[kind]
    if kind == "polyline" and any(v["start_width"] or v["end_width"] for v in e["kind"]["vertices"]):
        return "DGN polyline widths require explicit conversion"
    bulged = kind == "polyline" and any(v["bulge"] for v in e["kind"]["vertices"])
    if kind == "polyline" and not bulged and len(e["kind"]["vertices"]) < (3 if e["kind"]["closed"] else 2):
        return "too few DGN vertices"
    if bulged and len(e["kind"]["vertices"]) < 2:
        return "bulged polyline requires two vertices"
    if kind == "text":
        t = e["kind"]
        if t["end_point"] is not None or t["oblique"] != 0:
            return "DGN text oblique and fit/aligned endpoints require explicit conversion"
        if t["halign"] not in ("left", "center", "right"):
            return "DGN fitted/middle text alignment"
        if t["valign"] == "bottom":
            return "DGN descender-relative bottom text alignment"
        if t["halign"] != "left":
            return "center/right DGN text needs measured dgn.text_length in drawing units"
    if kind == "face" and len(e["kind"]["points"]) < 3:
        return "too few DGN vertices"
    return None


def converted(e):
    e = dict(e, props=dict(e["props"]), attributes=[])
    e["props"]["dgn.color_index"] = e["color"]["index"] if e["color"]["type"] == "aci" else 0
    e["props"]["dgn.style"] = 0
    e["props"]["dgn.weight"] = 0
    if e["kind"]["type"] == "text":
        e["kind"] = dict(e["kind"], style=None)
    return e


def read_back_kind(e):
    kind = e["kind"]["type"]
    if kind == "polyline" and any(v["bulge"] for v in e["kind"]["vertices"]):
        return READ_BACK["bulged"]
    if kind == "polygon" and e["kind"]["interiors"]:
        return READ_BACK["holed"]
    return READ_BACK[kind]


def one_model_documents():
    out = []
    for path in sorted(TESTDATA.rglob("*")):
        if path.suffix.lower() not in (".dxf", ".dwg") or not path.is_file():
            continue
        try:
            doc_ = _velmox.read(path.read_bytes())
        except _velmox.UnsupportedError:
            continue  # DWG input is refused by the reader for now
        except _velmox.VelmoxError:
            continue
        if len(doc_.models) == 1:
            out.append(path)
    return out


ONE_MODEL = one_model_documents()


def test_the_corpus_has_one_model_documents():
    assert len(ONE_MODEL) >= 10


@pytest.mark.parametrize("path", ONE_MODEL, ids=[p.name for p in ONE_MODEL])
def test_corpus_documents_write_and_read_back_with_their_kind_counts(path):
    import collections
    data = json.loads(_velmox.read(path.read_bytes()).to_json())
    model = data["models"][0]
    kept, refused = [], collections.Counter()
    for e in model["entities"]:
        reason = refusal(e)
        if reason:
            refused[reason] += 1
            # The writer refuses the entity on its own with exactly that reason.
            alone = dict(data, models=[dict(model, entities=[converted(e)])],
                         units={"unit": "unitless", "meters_per_unit": None})
            seed = SEED_3D if model["is_3d"] else SEED_2D
            with pytest.raises(_velmox.VelmoxError, match=reason.replace("(", r"\(").replace(".", r"\.")):
                write(_velmox.Document.from_json(json.dumps(alone)), seed)
        else:
            kept.append(converted(e))
    data["models"] = [dict(model, entities=kept)]
    if data["units"]["unit"] not in ("unitless", "millimeter"):
        # The seeds are metric millimetre seeds; other units need conversion.
        with pytest.raises(_velmox.InvalidDataError, match="source and seed units differ"):
            write(_velmox.Document.from_json(json.dumps(data)), SEED_3D if model["is_3d"] else SEED_2D)
        data["units"] = {"unit": "unitless", "meters_per_unit": None}
    out = write(_velmox.Document.from_json(json.dumps(data)), SEED_3D if model["is_3d"] else SEED_2D)
    ole(out)
    back = entities_of(out)
    assert collections.Counter(e["kind"]["type"] for e in back) == collections.Counter(read_back_kind(e) for e in kept)


def image(path="/data/photo.png", **over):
    kind = {"type": "image", "path": path, "position": P(1, 2), "u_vector": {"x": 10.0, "y": 0.0, "z": 0.0},
            "v_vector": {"x": 0.0, "y": 5.0, "z": 0.0}, "size_px": [100, 50]}
    return ent(kind, **over)


def test_new_images_become_raster_attachments():
    out = write(doc([image(), image("C:\\maps\\b.tif"), image("file:///srv/c.jpg", props={"dgn.raster_dpi": 300})]))
    f = ole(out)
    assert f.exists("Dgn-Md/#000000/Dgn^GA/$1")
    assert struct.unpack("<I", f.openstream("Dgn-Md/#000000/Dgn^GA/^AH").read()) == (2,)
    back = entities_of(out)
    assert [e["kind"]["path"] for e in back] == ["file:///data/photo.png", "file://C:\\maps\\b.tif", "file:///srv/c.jpg"]
    assert [e["props"]["dgn.raster_file"] for e in back] == ["photo.png", "b.tif", "c.jpg"]
    assert [e["props"]["dgn.raster_dpi"] for e in back] == [200.0, 200.0, 300.0]
    assert close(back[0]["kind"]["position"], P(1, 2)) and back[0]["kind"]["size_px"] == [100, 50]
    # Each attachment takes ten element IDs: frame, then nine control records.
    assert back[1]["id"] - back[0]["id"] == 10 and back[2]["id"] - back[1]["id"] == 10
    with pytest.raises(_velmox.UnsupportedError, match="DGN raster path must be absolute"):
        write(doc([image("maps/photo.png")]))


def test_a_written_attachment_is_captured_and_preserved_byte_for_byte():
    first = write(doc([image(), image("/b.png"), ent({"type": "line", "start": P(0, 0), "end": P(1, 1)})]))
    # The output is a seed whose attachment the next write keeps as it is.
    again = _velmox.read(first).to_dgn(first, json.dumps({"clear_seed_model": True}))
    a, b = ole(first), ole(again)
    for path in ["Dgn-Md/#000000/Dgn^C/$1", "Dgn-Md/#000000/Dgn^GA/$1"]:
        assert zlib.decompress(a.openstream(path).read()[16:]) == zlib.decompress(b.openstream(path).read()[16:])
    frames = [[r for r in records(f.openstream(GRAPHIC).read()) if r[0] == 94] for f in (a, b)]
    assert frames[0] == frames[1] and len(frames[0]) == 2
    # A new image on that seed uses the captured template: the same layout.
    third = write(doc([image("/x/y.png")]), first)
    (frame,) = [r for r in records(ole(third).openstream(GRAPHIC).read()) if r[0] == 94]
    assert len(frame) == len(frames[0][0])
    data = json.loads(_velmox.read(first).to_json())
    edited = json.loads(json.dumps(data))
    edited["models"][0]["entities"][0]["kind"]["position"] = P(5, 5)
    with pytest.raises(_velmox.UnsupportedError, match="edited seed raster requires a native attachment encoder"):
        write(_velmox.Document.from_json(json.dumps(edited)), first)
    mixed = json.loads(json.dumps(data))
    mixed["models"][0]["entities"].append(image("/z.png"))
    with pytest.raises(_velmox.UnsupportedError,
                       match="mixing preserved seed rasters with new raster attachments is not supported"):
        write(_velmox.Document.from_json(json.dumps(mixed)), first)
    removed = json.loads(json.dumps(data))
    removed["models"][0]["entities"].pop(0)
    with pytest.raises(_velmox.UnsupportedError, match="adding/removing seed rasters"):
        write(_velmox.Document.from_json(json.dumps(removed)), first)


V8_SEEDS = sorted((TESTDATA / "dgn" / "v8").glob("*.dgn"))


def raster_elements(data):
    """Frames (type 94) of the graphic pages, raster control records (types
    90 to 93) of the control pages, and the graphic auxiliary records by the
    element ID they belong to, over every model storage."""
    f = olefile.OleFileIO(io.BytesIO(data))
    frames, controls, aux = [], [], {}
    for entry in f.listdir():
        name = "/".join(entry)
        if len(entry) != 4 or entry[0] != "Dgn-Md" or not entry[3].startswith("$"):
            continue
        page = f.openstream(name).read()
        if len(page) <= 16:
            continue  # a page of no records: its header alone
        if entry[2] == "Dgn^G":
            frames += [r for r in records(page) if r[0] == 94]
        elif entry[2] == "Dgn^C":
            controls += [r for r in records(page) if r[0] in (90, 91, 92, 93)]
        elif entry[2] == "Dgn^GA":
            body, at = zlib.decompress(page[16:]), 0
            while at < len(body):
                length, key = struct.unpack_from("<I", body, at + 4)[0], struct.unpack_from("<Q", body, at + 16)[0]
                aux[key] = body[at + 28:at + 28 + length]
                at += 28 + length
    return frames, controls, aux


def raster_fixture():
    """A V8 drawing with two raster attachments, one of them hidden, beside a
    line, written on the 2D corpus seed."""
    return write(doc([image(), image("C:\\maps\\b.tif", visible=False, props={"dgn.raster_dpi": 300}),
                      ent({"type": "line", "start": P(0, 0), "end": P(1, 1)})]))


RASTER_INPUTS = [("generated", None)] + [(p.name, p) for p in V8_SEEDS]


@pytest.mark.parametrize("name,path", RASTER_INPUTS, ids=[n for n, p in RASTER_INPUTS])
def test_v8_files_with_rasters_keep_them(name, path):
    data = raster_fixture() if path is None else path.read_bytes()
    frames, controls, aux = raster_elements(data)
    read = json.loads(_velmox.read(data).to_json())
    images = [e for m in read["models"] for e in m["entities"] if e["kind"]["type"] == "image"]
    # Every frame is read as an image, with its attachment's file.
    assert len(images) == len(frames)
    if not images:
        assert path is not None  # the generated drawing has two
        return
    assert [e["id"] for e in images] == [struct.unpack_from("<Q", r, 16)[0] for r in frames]
    assert [e["kind"]["path"] for e in images] == ["file:///data/photo.png", "file://C:\\maps\\b.tif"]
    # The hidden one has the invisible bit of its frame's properties set.
    assert [e["props"]["dgn.properties"] & 0x80 for e in images] == [0, 0x80]
    assert [e["props"]["dgn.raster_dpi"] for e in images] == [200.0, 300.0]
    assert close(images[0]["kind"]["u_vector"], {"x": 10.0, "y": 0.0, "z": 0.0})
    assert images[0]["kind"]["size_px"] == [100, 50]
    # Each attachment: its frame, nine control records (92, 93, 93, 90 and
    # five 91) and one auxiliary record under the frame's ID.
    assert sorted(r[0] for r in controls) == sorted(([92, 93, 93, 90] + [91] * 5) * 2)
    assert sorted(aux) == sorted(e["id"] for e in images)
    # Written onto itself, every raster element comes back byte for byte
    # (the modification times of the frames and controls included).
    again = _velmox.read(data).to_dgn(data, json.dumps({"clear_seed_model": True}))
    assert raster_elements(again) == (frames, controls, aux)
    back = [e for e in entities_of(again) if e["kind"]["type"] == "image"]
    assert [(e["id"], e["kind"], e["props"]) for e in back] == [(e["id"], e["kind"], e["props"]) for e in images]
    assert [e["kind"]["type"] for e in entities_of(again)] == ["image", "image", "line"]


@pytest.mark.parametrize("path", V8_SEEDS, ids=[p.name for p in V8_SEEDS])
def test_every_single_model_corpus_file_serves_as_a_seed(path):
    seed = path.read_bytes()
    data = json.loads(_velmox.read(seed).to_json())
    if len(data["models"]) != 1:
        with pytest.raises(_velmox.UnsupportedError, match="DGN writer requires a single-model seed"):
            write(doc([]), seed)
        return
    is_3d = data["models"][0]["is_3d"]
    out = write(doc(GEOMETRY[:3] + [ent(text())], is_3d=is_3d, unit="unitless"), seed)
    f = ole(out)
    back = _velmox.read(out)
    assert back.format == "dgn_v8"
    assert [e["kind"]["type"] for e in json.loads(back.to_json())["models"][0]["entities"]] == [
        "point", "line", "polyline", "text"]
    # Streams outside the model and the named-element pages come out unchanged.
    before = olefile.OleFileIO(io.BytesIO(seed))  # some seeds have defects of their own
    for entry in before.listdir():
        name = "/".join(entry)
        if name.startswith(("Dgn-Md", "Dgn^Nm/", "Dgn~H")) or before.get_type(name) != olefile.STGTY_STREAM:
            continue
        assert f.openstream(name).read() == before.openstream(name).read(), name


# Round trips: a drawing read, written with to_dgn onto a seed of its own
# dimension (clear_seed_model) and read again keeps its kinds, coordinates,
# symbology and tags, for every kind the writer writes. The kinds the writer
# refuses by design are refused with their reason first, then left out.
ROUND_TRIP_REFUSED = dict(REFUSED_KINDS)
SYMBOLOGY = ("dgn.color_index", "dgn.weight", "dgn.style")
# By-level and by-cell codes of colour, weight and style.
BY_LEVEL = {"dgn.color_index": 0xFFFFFFFF, "dgn.weight": 0xFFFFFFFF, "dgn.style": 0x7FFFFFFF}
BY_CELL = {"dgn.color_index": 0xFFFFFFFE, "dgn.weight": 0xFFFFFFFE, "dgn.style": 0x7FFFFFFE}


def refused_by_design(e):
    """The writer's reason for refusing an entity tree, or None."""
    kind = e["kind"]["type"]
    if kind == "unknown" and e["kind"]["type_name"] == "dgn.type_37":
        return None  # a stand-alone tag is written
    if kind in ROUND_TRIP_REFUSED:
        return ROUND_TRIP_REFUSED[kind]
    colour = e["props"].get("dgn.color_index")
    if isinstance(colour, int) and 255 < colour < 0xFFFFFFFE:
        return "extended DGN color table entries"
    for child in e["kind"].get("children", []) if kind == "group" else []:
        reason = refused_by_design(child)
        if reason:
            return reason
    return None


def written_group_kind(kind):
    return kind if kind in ("complex_chain", "complex_shape") else "cell"


def ring(points, closed):
    """Points of a closed figure without the repeats of its first point at the end."""
    points = list(points)
    while closed and len(points) > 1 and points[-1] == points[0]:
        points.pop()
    return points


def as_written(kind):
    """A kind as the writer stores it: a face is a shape, and a closed
    figure's closing vertex is implied. Always a new dict."""
    kind = dict(kind)
    if kind["type"] == "face":
        return {"type": "polyline", "closed": True, "points": ring(kind["points"], True)}
    if kind["type"] == "polyline":
        vertices = kind.pop("vertices")
        kind.pop("normal", None)
        kind["points"] = ring([v["position"] for v in vertices], kind["closed"])
        assert all(v["bulge"] == 0 and v["start_width"] == 0 and v["end_width"] == 0 for v in vertices)
    return kind


def same_entity(a, b, where):
    """Kind, coordinates, layer, symbology and tags of a written entity."""
    if a["kind"]["type"] == "polyline" and any(v["bulge"] for v in a["kind"]["vertices"]):
        # A bulged polyline becomes a complex chain or shape of lines and arcs.
        assert b["kind"]["type"] == "group", where
        assert b["kind"]["group_kind"] == ("complex_shape" if a["kind"]["closed"] else "complex_chain"), where
        first = b["kind"]["children"][0]["kind"]
        start = first["start"] if first["type"] == "line" else None
        if start:
            assert close_enough(start, a["kind"]["vertices"][0]["position"]), where
        a = dict(a, kind=b["kind"])
    ka, kb = as_written(a["kind"]), as_written(b["kind"])
    assert ka["type"] == kb["type"], where
    if ka["type"] == "group":
        assert written_group_kind(ka["group_kind"]) == kb["group_kind"], where
        ca, cb = ka.pop("children"), kb.pop("children")
        assert len(ca) == len(cb), where
        for i, (x, y) in enumerate(zip(ca, cb)):
            same_entity(x, y, f"{where}/{i}")
        for key in ("group_kind", "origin", "name"):
            ka.pop(key, None), kb.pop(key, None)
    if ka["type"] == "text":
        ka.pop("style"), kb.pop("style")
    if ka["type"] == "arc":
        # Angles are directions: 0 and 2 pi name the same one.
        for key in ("start_angle", "end_angle"):
            turn = math.remainder(ka.pop(key) - kb.pop(key), 2 * math.pi)
            assert math.isclose(turn, 0.0, abs_tol=1e-9), (where, key)
    assert close_enough(ka, kb), (where, ka, kb)
    # An element read without a display header (the points of a point string)
    # is written on the default level with index 0 symbology.
    assert (a["layer"] or "Default") == b["layer"], where
    for key in SYMBOLOGY:
        assert a["props"].get(key, 0) == b["props"].get(key), (where, key)
    got = [(t["set"], t["tag"], t["value"]) for t in b["attributes"]]
    assert got == [(t["set"], t["tag"], t["value"]) for t in a["attributes"]], where
    for ta, tb in zip(a["attributes"], b["attributes"]):
        assert (ta["position"] is None) == (tb["position"] is None) or ta["position"] == P(0, 0), where
        if ta["position"] and tb["position"]:
            assert close_enough(ta["position"], tb["position"]), (where, ta["position"], tb["position"])


def close_enough(a, b):
    if isinstance(a, dict):
        return isinstance(b, dict) and a.keys() == b.keys() and all(close_enough(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return isinstance(b, list) and len(a) == len(b) and all(close_enough(x, y) for x, y in zip(a, b))
    if isinstance(a, float) or isinstance(b, float):
        return math.isclose(a, b, rel_tol=1e-9, abs_tol=1e-9)
    return a == b


def round_trip(data, model_index, seed, units=None):
    """Writes one design model of a document (JSON form) onto a seed and
    compares what reads back; returns the re-read document's JSON form."""
    model = data["models"][model_index]
    assert model["kind"] == "model"
    kept = []
    for e in model["entities"]:
        reason = refused_by_design(e)
        if reason is None:
            kept.append(e)
            continue
        alone = dict(data, models=[dict(model, entities=[e])])
        if units:
            alone["units"] = units
        with pytest.raises(_velmox.VelmoxError, match=re.escape(reason)):
            write(_velmox.Document.from_json(json.dumps(alone)), seed)
    doc_ = dict(data, models=[dict(model, entities=kept)])
    if units:
        doc_["units"] = units
    out = write(_velmox.Document.from_json(json.dumps(doc_)), seed)
    ole(out)
    back = json.loads(_velmox.read(out).to_json())
    assert [w["code"] for w in back["warnings"]] == [], back["warnings"]
    entities = back["models"][0]["entities"]
    assert len(entities) == len(kept)
    for i, (a, b) in enumerate(zip(kept, entities)):
        same_entity(a, b, str(i))
    return back


def v8_design_models():
    out = []
    for path in V8_SEEDS:
        data = json.loads(_velmox.read(path.read_bytes()).to_json())
        for i, m in enumerate(data["models"]):
            if m["kind"] == "model":
                out.append((path, i))
    return out


V8_MODELS = v8_design_models()


def test_the_v8_corpus_has_design_models_with_entities():
    assert sum(1 for p, i in V8_MODELS) >= 8
    assert any(p.name == "msp_Complex_Element_Sample_dataset.dgn" for p, i in V8_MODELS)


@pytest.mark.parametrize("path,index", V8_MODELS, ids=[f"{p.name}-{i}" for p, i in V8_MODELS])
def test_v8_design_models_round_trip(path, index):
    data = json.loads(_velmox.read(path.read_bytes()).to_json())
    # A single-model file is its own seed; the models of a file with several
    # go onto the corpus seed of their dimension.
    if len(data["models"]) == 1:
        seed = path.read_bytes()
    else:
        seed = corpus(SEED_3D if data["models"][index]["is_3d"] else SEED_2D)
    round_trip(data, index, seed)


def with_props(e, **props):
    e = dict(e, props=dict(e["props"]))
    e["props"].update(props)
    return e


def symbology(codes):
    return {key: codes[key] for key in SYMBOLOGY}


def by_level_fixture(is_3d):
    """A V8 drawing whose elements take colour, weight and style by level,
    a cell whose components take them by cell, and explicit indexes beside."""
    line = ent({"type": "line", "start": P(0, 0), "end": P(10, 5)}, props=symbology(BY_LEVEL))
    chain = ent({"type": "polyline", "vertices": [vertex(0, 0), vertex(5, 0), vertex(5, 5)], "closed": False,
                 "normal": Z}, layer="B", props=dict(BY_LEVEL, **{"dgn.weight": 3}))
    inside = [with_props(ent({"type": "circle", "center": P(3, 3), "radius": 2.0, "normal": Z}), **BY_CELL),
              with_props(ent({"type": "line", "start": P(1, 1), "end": P(2, 2)}), **BY_CELL)]
    cell = ent({"type": "group", "group_kind": "cell", "name": "C", "children": inside},
               props=symbology(BY_LEVEL))
    arc = ent({"type": "arc", "center": P(3, 3), "radius": 2.0, "start_angle": 0.0, "end_angle": 1.5, "normal": Z},
              props={"dgn.color_index": 5, "dgn.weight": 31, "dgn.style": 3})
    label = ent(text(), props=symbology(BY_CELL))
    return write(doc([line, chain, cell, arc, label], is_3d=is_3d), SEED_3D if is_3d else SEED_2D)


@pytest.mark.parametrize("is_3d", [False, True])
def test_by_level_and_by_cell_symbology_round_trips(is_3d):
    fixture = by_level_fixture(is_3d)
    # The codes stand in the element headers where the reader reads them.
    headers = [struct.unpack_from("<III", r, 44) for r in records(ole(fixture).openstream(GRAPHIC).read())]
    level = (BY_LEVEL["dgn.style"], BY_LEVEL["dgn.weight"], BY_LEVEL["dgn.color_index"])
    cell = (BY_CELL["dgn.style"], BY_CELL["dgn.weight"], BY_CELL["dgn.color_index"])
    assert headers == [level, (0x7FFFFFFF, 3, 0xFFFFFFFF), level, cell, cell, (3, 31, 5), cell]
    data = json.loads(_velmox.read(fixture).to_json())
    entities = data["models"][0]["entities"]
    assert entities[0]["props"]["dgn.color_index"] == 0xFFFFFFFF and entities[0]["linetype"] is None
    assert entities[2]["kind"]["children"][0]["props"]["dgn.weight"] == 0xFFFFFFFE
    back = round_trip(data, 0, fixture)
    # And once more from the written file: nothing drifts.
    round_trip(back, 0, fixture)


@pytest.mark.parametrize("field,value,message", [
    ("dgn.color_index", 256, "extended DGN color table entries"),
    ("dgn.color_index", 0xFFFFFFFD, "extended DGN color table entries"),
    ("dgn.weight", 32, "DGN lineweight indexes above 31"),
    ("dgn.weight", 0xFFFFFFFD, "DGN lineweight indexes above 31"),
    ("dgn.weight", 1 << 32, "DGN weight must be a nonnegative index"),
])
def test_symbology_neither_an_index_nor_a_code_is_refused(field, value, message):
    e = ent({"type": "point", "position": P(0, 0)}, props={field: value})
    with pytest.raises(_velmox.VelmoxError, match=re.escape(message)):
        write(doc([e]))


def displayed(tag, value, at):
    a = attribute(tag, value)
    a["position"] = at
    a["display"] = {"height": 0.5, "width": 0.25, "style": None, "halign": "left", "valign": "baseline",
                    "rotation": 0.0}
    return a


def test_tags_keep_their_elements_and_places():
    # Tags on a line, a cell and a point, a displayed one off the element's
    # anchor, and a stand-alone tag that belongs to no element.
    line = ent({"type": "line", "start": P(1, 1), "end": P(4, 1)},
               attributes=[displayed("NAME", "pump", P(2, 3)), attribute("N", 7)])
    cell = ent({"type": "group", "group_kind": "cell", "name": "C",
                "children": [ent({"type": "point", "position": P(5, 5)}, attributes=[attribute("IN", "x")])]},
               attributes=[attribute("OUT", 2.5)])
    alone = ent({"type": "unknown", "type_name": "dgn.type_37"}, attributes=[attribute("FREE", "y")])
    fixture = write(doc([line, cell, alone]))
    data = json.loads(_velmox.read(fixture).to_json())
    assert data["warnings"] == []
    entities = data["models"][0]["entities"]
    assert [a["tag"] for a in entities[0]["attributes"]] == ["NAME", "N"]
    assert close(entities[0]["attributes"][0]["position"], P(2, 3))
    assert [a["tag"] for a in entities[1]["attributes"]] == ["OUT"]
    assert [a["tag"] for a in entities[1]["kind"]["children"][0]["attributes"]] == ["IN"]
    assert entities[2]["kind"] == {"type": "unknown", "type_name": "dgn.type_37"}
    # Every tag element links to the element written for its entity, or to
    # none at all: dependency 10000 holds the target's element ID.
    page = records(ole(fixture).openstream(GRAPHIC).read())
    ids = {struct.unpack_from("<Q", r, 16)[0] for r in page if r[0] != 37}
    targets = []
    for r in page:
        if r[0] == 37:
            links = r[2 * struct.unpack_from("<I", r, 8)[0]:]
            at = links.find(bytes([0x1B, 0x10, 0xD0, 0x56, 0x10, 0x27]))
            targets.append(struct.unpack_from("<Q", links, at + 20)[0] if at >= 0 else None)
    assert len(targets) == 5 and targets[-1] is None and set(targets[:-1]) <= ids
    round_trip(data, 0, fixture)


V7_DRAWINGS = ["dgn/v7/gdal_smalltest.dgn", "dgn/v7/tika_testDGN7.dgn"]
UNITLESS = {"unit": "unitless", "meters_per_unit": None}


def without_fonts(e):
    e = dict(e, props={k: v for k, v in e["props"].items() if k != "dgn.font_number"})
    if e["kind"]["type"] == "text":
        e["kind"] = dict(e["kind"], style=None)
    if e["kind"]["type"] == "group":
        e["kind"] = dict(e["kind"], children=[without_fonts(c) for c in e["kind"]["children"]])
    return e


@pytest.mark.parametrize("relative", V7_DRAWINGS)
def test_v7_drawings_round_trip_onto_v8_seeds(relative):
    data = json.loads(_velmox.read(corpus(relative)).to_json())
    model = data["models"][0]
    seed = corpus(SEED_3D if model["is_3d"] else SEED_2D)
    texts = [e for e in model["entities"] if e["kind"]["type"] == "text"]
    assert texts
    # The V7 fonts are not among the V8 seed's: texts take its default font.
    one = dict(data, models=[dict(model, entities=texts[:1])], units=UNITLESS)
    with pytest.raises(_velmox.UnsupportedError, match="text font style is absent from seed"):
        write(_velmox.Document.from_json(json.dumps(one)), seed)
    data["models"][0] = dict(model, entities=[without_fonts(e) for e in model["entities"]])
    # The seeds are metric: the drawing's numbers go over unchanged.
    round_trip(data, 0, seed, units=UNITLESS)


def prepared_for_dgn(e):
    """A DXF entity with its symbology as DGN indexes."""
    e = dict(e, props=dict(e["props"]))
    e["props"]["dgn.color_index"] = e["color"]["index"] if e["color"]["type"] == "aci" else 0
    e["props"]["dgn.weight"] = 0
    e["props"]["dgn.style"] = 0
    if e["kind"]["type"] == "text":
        e["kind"] = dict(e["kind"], style=None)
    if e["kind"]["type"] == "polyline":
        e["kind"] = dict(e["kind"], vertices=[dict(v, start_width=0.0, end_width=0.0) for v in e["kind"]["vertices"]])
    if e["kind"]["type"] == "group":
        e["kind"] = dict(e["kind"], children=[prepared_for_dgn(c) for c in e["kind"]["children"]])
    return e


DXF_DRAWINGS = ["dxf/ascii/AC1009/tika_testDXF_ascii.dxf", "dxf/ascii/AC1012/ezdxf_small_r13.dxf",
                "dxf/generated/cp1252_r12.dxf", "dxf/ascii/AC1003/ezdxf_AC1003_LINE_Example.dxf"]


@pytest.mark.parametrize("relative", DXF_DRAWINGS)
def test_dxf_drawings_prepared_for_dgn_round_trip(relative):
    data = json.loads(_velmox.read(corpus(relative)).to_json())
    model = data["models"][0]
    entities = [prepared_for_dgn(e) for e in model["entities"]]
    assert entities and all(refused_by_design(e) is None and refusal(e) is None for e in entities)
    data["models"][0] = dict(model, entities=entities)
    round_trip(data, 0, corpus(SEED_3D if model["is_3d"] else SEED_2D), units=UNITLESS)
