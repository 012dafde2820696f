"""Document.to_svg end to end: drawings read from DXF, checked by an XML
parser and an SVG rasteriser, plus exact output on a small drawing."""
import json
import math
import pathlib
import subprocess

import pytest

import _velmox

TESTDATA = pathlib.Path(__file__).resolve().parents[2] / ".." / "shared" / "testdata"
DXF_FILES = sorted(p for p in (TESTDATA / "dxf").rglob("*") if p.is_file())


def dxf_text(*entities):
    """An ENTITIES-only DXF file; each entity is a list of (code, value) pairs."""
    lines = ["0", "SECTION", "2", "ENTITIES"]
    for kind, pairs in entities:
        lines += ["0", kind]
        for code, value in pairs:
            lines += [str(code), str(value)]
    lines += ["0", "ENDSEC", "0", "EOF", ""]
    return "\n".join(lines).encode()


def line(layer, x1, y1, x2, y2, color=None):
    pairs = [(8, layer)] + ([(62, color)] if color is not None else [])
    return ("LINE", pairs + [(10, x1), (20, y1), (30, 0), (11, x2), (21, y2), (31, 0)])


def test_one_line_exact():
    doc = _velmox.read(dxf_text(line("A", 0, 0, 100, 0, color=7)))
    assert doc.to_svg() == (
        '<svg xmlns="http://www.w3.org/2000/svg" width="1600" height="61.54" viewBox="-2 -2 104 4">\n'
        '<rect x="-2" y="-2" width="104" height="4" fill="#ffffff"/>\n'
        '<g data-layer="A" fill="none" stroke-width="1" stroke-linecap="round" stroke-linejoin="round">\n'
        '<path d="M0 0L100 0" stroke="#000000" vector-effect="non-scaling-stroke"/>\n'
        "</g>\n"
        "</svg>\n"
    )


@pytest.mark.parametrize(
    "kwargs, root, rect, stroke",
    [
        ({}, 'width="1600" height="61.54"', '<rect x="-2" y="-2" width="104" height="4" fill="#ffffff"/>',
         "#000000"),
        ({"background": "  BLACK "}, 'width="1600" height="61.54"',
         '<rect x="-2" y="-2" width="104" height="4" fill="  BLACK "/>', "#ffffff"),
        ({"background": "#000f"}, 'width="1600" height="61.54"',
         '<rect x="-2" y="-2" width="104" height="4" fill="#000f"/>', "#ffffff"),
        ({"background": None, "width": 104.0}, 'width="104" height="4"', None, "#000000"),
        ({"background": "a&b", "stroke": 2.5}, 'width="1600" height="61.54"',
         '<rect x="-2" y="-2" width="104" height="4" fill="a&amp;b"/>', "#000000"),
    ],
    ids=["default", "black-verbatim", "hex-alpha", "no-background", "escaped-fill"],
)
def test_arguments_reach_the_drawing(kwargs, root, rect, stroke):
    doc = _velmox.read(dxf_text(line("A", 0, 0, 100, 0, color=7)))
    lines = doc.to_svg(**kwargs).splitlines()
    assert root in lines[0]
    body = lines[1:]
    if rect is None:
        assert not any(l.startswith("<rect") for l in body)
    else:
        assert body.pop(0) == rect
    assert f'stroke-width="{kwargs.get("stroke", 1.0):g}"' in body[0]
    assert body[1] == f'<path d="M0 0L100 0" stroke="{stroke}" vector-effect="non-scaling-stroke"/>'


def test_layers_in_first_use_order():
    doc = _velmox.read(dxf_text(line("B", 0, 0, 1, 0), line("A", 0, 1, 1, 1), line("B", 0, 2, 1, 2)))
    groups = [l.split('"')[1] for l in doc.to_svg().splitlines() if l.startswith("<g data-layer=")]
    assert groups == ["B", "A"]


def test_empty_model_has_the_empty_frame():
    doc = _velmox.read(dxf_text())
    assert doc.to_svg(background=None) == (
        '<svg xmlns="http://www.w3.org/2000/svg" width="1600" height="1600" viewBox="0 0 100 100">\n</svg>\n'
    )


@pytest.mark.parametrize("path", DXF_FILES, ids=[str(p.relative_to(TESTDATA)) for p in DXF_FILES])
def test_corpus_renders_well_formed_svg(path, tmp_path):
    doc = _velmox.read(path)
    models = doc.models
    assert models, "a DXF document has at least one model"
    outs = []
    for index in range(len(models)):
        svg = doc.to_svg(model=index)
        assert svg.startswith('<svg xmlns="http://www.w3.org/2000/svg" ')
        assert svg.endswith("</svg>\n")
        out = tmp_path / f"model{index}.svg"
        out.write_text(svg, encoding="utf-8")
        outs.append(out)
    lint = subprocess.run(["xmllint", "--noout", *map(str, outs)], capture_output=True, text=True)
    assert lint.returncode == 0, lint.stderr
    for out in outs:
        png = subprocess.run(["rsvg-convert", "--width", "320", "--keep-aspect-ratio", str(out),
                              "-o", str(out.with_suffix(".png"))], capture_output=True, text=True)
        assert png.returncode == 0, png.stderr


def entity(layer, kind, color=None):
    return {"id": None, "layer": layer, "color": color or {"type": "aci", "index": 7}, "linetype": None,
            "lineweight": {"type": "by_layer"}, "visible": True, "kind": kind, "attributes": [], "props": {}}


def point(x, y):
    return {"x": float(x), "y": float(y), "z": 0.0}


def document_of(*entities):
    return {
        "source": {"format": "unknown", "version": "", "application": None, "codepage": None},
        "units": {"unit": "unitless", "meters_per_unit": None},
        "layers": [], "linetypes": [], "text_styles": [], "blocks": [],
        "models": [{"name": "Model", "id": None, "kind": "model", "is_3d": False, "entities": list(entities),
                    "props": {}}],
        "props": {}, "warnings": [],
    }


def square_loop(lo, hi):
    corners = [point(lo, lo), point(hi, lo), point(hi, hi), point(lo, hi)]
    return {"edges": [{"type": "line", "start": corners[i], "end": corners[(i + 1) % 4]} for i in range(4)],
            "external": False}


def test_kinds_from_the_json_form():
    frame = entity("frame", {"type": "line", "start": point(0, 0), "end": point(200, 0)})
    hatch = entity("H", {"type": "hatch", "loops": [square_loop(0, 10), square_loop(2, 8)], "solid": True,
                         "pattern": None, "pattern_scale": 1.0, "pattern_angle": 0.0,
                         "normal": {"x": 0.0, "y": 0.0, "z": 1.0}})
    text = entity("T", {"type": "text", "position": point(10, 20), "end_point": None, "height": 2.5,
                        "rotation": math.pi / 6, "width_factor": 1.0, "oblique": 0.0, "value": "a<b",
                        "style": None, "halign": "left", "valign": "baseline",
                        "normal": {"x": 0.0, "y": 0.0, "z": 1.0}})
    image = entity("I", {"type": "image", "path": "x.png", "position": point(0, 0),
                         "u_vector": {"x": 100.0, "y": 0.0, "z": 0.0}, "v_vector": {"x": 0.0, "y": 50.0, "z": 0.0},
                         "size_px": None})
    doc = _velmox.Document.from_json(json.dumps(document_of(frame, hatch, text, image)))
    lines = doc.to_svg().splitlines()
    assert '<path d="M0 0L10 0L10 -10L0 -10L0 0ZM2 -2L8 -2L8 -8L2 -8L2 -2Z" fill="#000000" ' \
           'fill-rule="evenodd" stroke="none"/>' in lines
    assert '<text x="10" y="-20" transform="rotate(-30 10 -20)" font-size="2.5" text-anchor="start" ' \
           'fill="#000000">a&lt;b</text>' in lines
    at = lines.index('<g data-kind="images" fill="none" stroke-width="1">')
    assert lines[at + 1] == '<path d="M0 0L100 0L100 -50L0 -50Z" stroke="#000000" ' \
                            'vector-effect="non-scaling-stroke" stroke-dasharray="4 3"/>'
    groups = [l.split('"')[1] for l in lines if l.startswith("<g data-layer=")]
    assert groups == ["frame", "H", "T"]
