"""The README's Python examples run as they stand, in a folder holding the
files they name: sample drawings from the corpus, and a small drawing of
lines in millimetres that the module writes itself (so that it fits the
corpus's 2D seed and exports to CityGML)."""
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

import _velmox

ROOT = pathlib.Path(__file__).resolve().parents[2]
TESTDATA = ROOT / ".." / "shared" / "testdata"
BLOCKS = re.findall(r"```python\n(.*?)```", (ROOT / "README.md").read_text(encoding="utf-8"), re.S)


def sample(relative):
    path = TESTDATA / relative
    assert path.is_file(), f"missing sample {path}"
    return path


def lines_dxf():
    """DXF text of a few 2D lines in millimetres."""
    def line(i):
        return {"id": None, "layer": "0", "color": {"type": "by_layer"}, "linetype": None,
                "lineweight": {"type": "by_layer"}, "visible": True, "attributes": [], "props": {},
                "kind": {"type": "line", "start": {"x": i, "y": 0.0, "z": 0.0},
                         "end": {"x": i + 1.0, "y": 2.0, "z": 0.0}}}
    doc = {"source": {"format": "dxf", "version": "AC1032", "application": None, "codepage": None},
           "units": {"unit": "millimeter", "meters_per_unit": 0.001}, "layers": [], "linetypes": [],
           "text_styles": [], "blocks": [], "props": {}, "warnings": [],
           "models": [{"name": "Model", "id": None, "kind": "model", "is_3d": False,
                       "entities": [line(float(i)) for i in range(5)], "props": {}}]}
    return _velmox.Document.from_json(json.dumps(doc)).to_dxf("r2018")


@pytest.fixture
def folder(tmp_path):
    """A fresh folder per example: one example's output is another's input."""
    d = tmp_path
    shutil.copy(sample("dwg/AC1015/libredwg_sample_2000.dwg"), d / "plan.dwg")
    shutil.copy(sample("citygml/buildings/tumgis_Berlin_Moabit_1Bldg_v2.gml"), d / "buildings.gml")
    shutil.copy(sample("dgn/v8/msp_2dMetricGeneral.dgn"), d / "seed2d.dgn")
    (d / "plan.dxf").write_text(lines_dxf())
    (d / "site.dxf").write_text(lines_dxf())
    (d / "drawings").mkdir()
    for path in sorted((TESTDATA / "dwg" / "AC1018").glob("*.dwg"))[:3]:
        shutil.copy(path, d / "drawings" / path.name)
    return d


def test_readme_has_the_examples():
    assert len(BLOCKS) >= 5
    assert any("concurrent.futures" in b for b in BLOCKS)


@pytest.mark.parametrize("code", BLOCKS, ids=[f"block{i}" for i in range(len(BLOCKS))])
def test_readme_example_runs(folder, code):
    # The module this run tests, wherever the examples run from.
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [str(pathlib.Path(_velmox.__file__).parent), os.environ.get("PYTHONPATH", "")]))
    run = subprocess.run([sys.executable, "-c", code], cwd=folder, capture_output=True, text=True,
                         env=env)
    assert run.returncode == 0, run.stderr
