"""Prints what the built _velmox module offers, and reads one sample of each
format from the corpus beside the checkout."""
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
for relative in SAMPLES:
    path = corpus / relative
    if not path.is_file():
        print(f"{relative}: not in the corpus beside the checkout")
        continue
    doc = _velmox.read(path)
    print(f"{path.name}: {doc!r}")
    for i, m in enumerate(doc.models):
        kinds = {}
        for e in m["entities"]:
            k = e["kind"]["type"]
            kinds[k] = kinds.get(k, 0) + 1
        print(f"  model {i} {m['name']!r}: {len(m['entities'])} entities {kinds}")
city = _velmox.read_citygml((corpus / SAMPLES[-1]).read_bytes())
print(f"read_citygml: validation {city.validate()}")
