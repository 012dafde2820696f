"""Prints what the built _velmox module offers, and reads a sample drawing."""
import os
import pathlib
import sys

import _velmox

print(f"_velmox {_velmox.__version__} from {_velmox.__file__}")
print("attributes:", ", ".join(n for n in vars(_velmox) if not n.startswith("__") or n == "__version__"))

corpus = pathlib.Path(__file__).resolve().parent.parent.parent / "shared" / "testdata" / "dxf"
read = getattr(_velmox, "read", None)
if read is not None and corpus.is_dir():
    preferred = corpus / "ascii" / "AC1015" / "libredwg_sample_2000.dxf"
    samples = [preferred] if preferred.is_file() else sorted(corpus.rglob("*.dxf"))
    if samples:
        path = samples[0]
        try:
            doc = read(path)
        except Exception as e:  # a reader not built yet reports why
            print(f"{path.name}: {type(e).__name__}: {e}")
            sys.exit(0)
        print(f"{path.name}: {doc!r}")
        d = doc.to_dict()
        print("  format:", d["source"]["format"], "version:", d["source"]["version"])
        print("  layers:", len(d["layers"]), "blocks:", len(d["blocks"]))
        for i, m in enumerate(d["models"]):
            kinds = {}
            for e in m["entities"]:
                k = e["kind"]["type"]
                kinds[k] = kinds.get(k, 0) + 1
            print(f"  model {i} {m['name']!r}: {len(m['entities'])} entities {kinds}")
