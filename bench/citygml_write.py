#!/usr/bin/env python3
"""Times the CityGmlDocument methods on a large generated city model:
to_gml, to_json, CityGmlDocument.from_json, to_document and preflight_tkgm.

Usage: PYTHONPATH=build/python /usr/bin/python3 bench/citygml_write.py [--mb 100] [--repeat 3]

The model is by default the large file of bench/read_citygml.py (the city
objects of a PLATEAU corpus file repeated with fresh identifiers); with
--generated it holds LoD2 boxes instead, each a bldg:Building with generic
attributes and a gml:MultiSurface of six polygons (posList rings). MB/s is
the size of the CityGML file per second for every step (for to_gml the
output, for to_json and from_json the JSON text), best of N runs.
"""
import argparse
import pathlib
import random
import sys
import time

import _velmox

HEAD = ('<?xml version="1.0" encoding="UTF-8"?>\n<core:CityModel xmlns:core="http://www.opengis.net/citygml/2.0"'
        ' xmlns:gml="http://www.opengis.net/gml" xmlns:bldg="http://www.opengis.net/citygml/building/2.0"'
        ' xmlns:gen="http://www.opengis.net/citygml/generics/2.0"'
        ' xmlns:xlink="http://www.w3.org/1999/xlink">\n'
        '<gml:boundedBy><gml:Envelope srsName="EPSG:5254" srsDimension="3"><gml:lowerCorner>0 0 0</gml:lowerCorner>'
        '<gml:upperCorner>1 1 1</gml:upperCorner></gml:Envelope></gml:boundedBy>\n')


def building(i, rng):
    x, y = rng.uniform(0, 10000), rng.uniform(0, 10000)
    w, d, h = rng.uniform(5, 30), rng.uniform(5, 30), rng.uniform(3, 60)
    c = [(x, y, 0), (x + w, y, 0), (x + w, y + d, 0), (x, y + d, 0)]
    top = [(px, py, h) for px, py, _ in c]
    faces = [c[::-1], top] + [[c[k], c[(k + 1) % 4], top[(k + 1) % 4], top[k]] for k in range(4)]
    parts = [f'<core:cityObjectMember><bldg:Building gml:id="b{i}"><gml:name>Building {i}</gml:name>',
             f'<gen:stringAttribute name="constructionID"><gen:value>C-{i}</gen:value></gen:stringAttribute>',
             f'<gen:doubleAttribute name="buildingHeight"><gen:value>{h:.3f}</gen:value></gen:doubleAttribute>',
             '<bldg:lod2MultiSurface><gml:MultiSurface>']
    for k, ring in enumerate(faces):
        coords = " ".join(f"{px:.3f} {py:.3f} {pz:.3f}" for px, py, pz in ring + [ring[0]])
        parts.append(f'<gml:surfaceMember><gml:Polygon gml:id="b{i}_{k}"><gml:exterior><gml:LinearRing>'
                     f'<gml:posList>{coords}</gml:posList></gml:LinearRing></gml:exterior></gml:Polygon>'
                     '</gml:surfaceMember>')
    parts.append('</gml:MultiSurface></bldg:lod2MultiSurface></bldg:Building></core:cityObjectMember>\n')
    return "".join(parts)


def generate(mb):
    rng = random.Random(1)
    chunks = [HEAD]
    size = len(HEAD)
    i = 0
    while size < mb * 1e6:
        b = building(i, rng)
        chunks.append(b)
        size += len(b)
        i += 1
    chunks.append("</core:CityModel>\n")
    return "".join(chunks).encode(), i


def timed(repeat, fn):
    best = None
    result = None
    for _ in range(repeat):
        start = time.perf_counter()
        result = fn()
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best, result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mb", type=float, default=100.0)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--generated", action="store_true")
    args = parser.parse_args()
    if args.generated:
        data, buildings = generate(args.mb)
        print(f"{buildings} generated buildings")
    else:
        sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
        import read_citygml
        data = read_citygml.build_large(args.mb)
    mb = len(data) / 1e6
    print(f"{mb:.1f} MB of CityGML")
    t, doc = timed(args.repeat, lambda: _velmox.read_citygml(data))
    print(f"read_citygml    {t * 1e3:9.1f} ms  {mb / t:7.1f} MB/s")
    t, out = timed(args.repeat, lambda: doc.to_gml('{"geometry":false}'))
    print(f"to_gml          {t * 1e3:9.1f} ms  {len(out) / 1e6 / t:7.1f} MB/s of output")
    del out
    t, text = timed(args.repeat, doc.to_json)
    jmb = len(text.encode()) / 1e6
    print(f"to_json         {t * 1e3:9.1f} ms  {jmb / t:7.1f} MB/s of JSON ({jmb:.1f} MB)")
    t, _ = timed(args.repeat, lambda: _velmox.CityGmlDocument.from_json(text))
    print(f"from_json       {t * 1e3:9.1f} ms  {jmb / t:7.1f} MB/s of JSON")
    del text
    t, _ = timed(args.repeat, doc.to_document)
    print(f"to_document     {t * 1e3:9.1f} ms  {mb / t:7.1f} MB/s of CityGML")
    t, report = timed(args.repeat, lambda: doc.preflight_tkgm("city-model-tender"))
    print(f"preflight_tkgm  {t * 1e3:9.1f} ms  {mb / t:7.1f} MB/s of CityGML ({len(report['issues'])} findings)")


if __name__ == "__main__":
    main()
