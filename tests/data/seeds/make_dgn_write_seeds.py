#!/usr/bin/env python3
"""Writes the seeds of the DGN V8 writer fuzz target into
tests/data/seeds/dgn_write: a byte that picks the seed file (low seven bits,
modulo the number of V8 seed files; high bit: the seed's model may be
cleared), then the JSON form of one model of a document JSON seed.
(scripts/fuzz.sh adds such inputs made from the sample corpus at run time.)

    /usr/bin/python3 tests/data/seeds/make_dgn_write_seeds.py
"""
import json
import pathlib

HERE = pathlib.Path(__file__).resolve().parent
OUT = HERE / "dgn_write"

# (document JSON seed, seed byte): the V8 seeds sorted by name are
# dsisnero_seed2d, gdal_test_dgnv8, msp_2dMetricGeneral, msp_3dMetricGeneral,
# msp_Complex_Element_Sample_dataset, msp_SeedWithElements, msp_tags,
# tika_testDGN8.
CASES = [
    ("kinds_beyond_dxf", 0x00),
    ("r12_cp1251", 0x02),
    ("r2018_all", 0x03),
    ("r2018_all", 0x85),
]


def main():
    OUT.mkdir(exist_ok=True)
    for name, byte in CASES:
        doc = json.loads((HERE / "document_json" / (name + ".json")).read_text(encoding="utf-8"))
        doc["models"] = doc["models"][:1]  # the writer takes exactly one model
        text = json.dumps(doc, ensure_ascii=False, separators=(",", ":"))
        (OUT / f"{name}_{byte:02x}").write_bytes(bytes([byte]) + text.encode("utf-8"))


if __name__ == "__main__":
    main()
