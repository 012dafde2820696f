"""Document.to_svg end to end: drawings read from DXF, checked by an XML
parser and an SVG rasteriser, plus exact output on a small drawing."""
import pathlib
import shutil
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


def read_or_skip(data):
    try:
        return _velmox.read(data)
    except (_velmox.UnknownFormatError, _velmox.UnsupportedError) as e:
        pytest.skip(f"DXF reading not available in this build: {e}")


def test_one_line_exact():
    doc = read_or_skip(dxf_text(line("A", 0, 0, 100, 0, color=7)))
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
    doc = read_or_skip(dxf_text(line("A", 0, 0, 100, 0, color=7)))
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
    doc = read_or_skip(dxf_text(line("B", 0, 0, 1, 0), line("A", 0, 1, 1, 1), line("B", 0, 2, 1, 2)))
    groups = [l.split('"')[1] for l in doc.to_svg().splitlines() if l.startswith("<g data-layer=")]
    assert groups == ["B", "A"]


def test_empty_model_has_the_empty_frame():
    doc = read_or_skip(dxf_text())
    assert doc.to_svg(background=None) == (
        '<svg xmlns="http://www.w3.org/2000/svg" width="1600" height="1600" viewBox="0 0 100 100">\n</svg>\n'
    )


needs_tools = pytest.mark.skipif(
    shutil.which("xmllint") is None or shutil.which("rsvg-convert") is None,
    reason="xmllint and rsvg-convert are needed",
)


@needs_tools
@pytest.mark.parametrize("path", DXF_FILES, ids=[str(p.relative_to(TESTDATA)) for p in DXF_FILES])
def test_corpus_renders_well_formed_svg(path, tmp_path):
    doc = read_or_skip(path)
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
