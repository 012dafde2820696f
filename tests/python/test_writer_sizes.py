"""to_json, to_dxf and to_svg write into the memory of the str they return,
sized up front from a guess: texts far longer and far shorter than the
guess, ASCII or not, must come out whole and exact."""
import json
import threading
import xml.etree.ElementTree as ET

import pytest

import _velmox


def dxf(*pairs):
    return "".join(f"{code}\n{value}\n" for code, value in pairs).encode("utf-8")


def drawing(entities=(), blocks=()):
    pairs = [(0, "SECTION"), (2, "HEADER"), (9, "$ACADVER"), (1, "AC1032"), (0, "ENDSEC")]
    pairs += [(0, "SECTION"), (2, "BLOCKS")] + list(blocks) + [(0, "ENDSEC")]
    pairs += [(0, "SECTION"), (2, "ENTITIES")] + list(entities) + [(0, "ENDSEC")]
    return _velmox.read(dxf(*pairs, (0, "EOF")))


def with_text(value):
    """A drawing of one text entity whose value is `value`."""
    doc = drawing(entities=[(0, "TEXT"), (8, "0"), (10, 1), (20, 2), (40, 2.5), (1, "x")])
    form = json.loads(doc.to_json())
    form["models"][0]["entities"][0]["kind"]["value"] = value
    return _velmox.Document.from_json(json.dumps(form))


def many_points(n):
    entities = []
    for i in range(n):
        entities += [(0, "POINT"), (8, "P"), (10, i), (20, 0.5), (30, 0)]
    return drawing(entities=entities)


def big_block(n):
    """A block of `n` lines, inserted once: the sections before ENTITIES are
    far longer than ENTITIES itself."""
    block = [(0, "BLOCK"), (8, "0"), (2, "B"), (70, 0), (10, 0), (20, 0), (30, 0), (3, "B")]
    for i in range(n):
        block += [(0, "LINE"), (8, "0"), (10, i), (20, 0), (30, 0), (11, i + 0.25), (21, 1), (31, 0)]
    block += [(0, "ENDBLK"), (8, "0")]
    return drawing(blocks=block, entities=[(0, "INSERT"), (8, "0"), (2, "B"), (10, 0), (20, 0), (30, 0)])


CASES = {
    "empty": lambda: drawing(),
    "long ascii text": lambda: with_text("abc" * 400000),
    "long non-ascii text": lambda: with_text("é" * 300000 + "漢" * 100000),
    "many small points": lambda: many_points(20000),
    "large block": lambda: big_block(20000),
}


@pytest.fixture(scope="module", params=sorted(CASES))
def case(request):
    return CASES[request.param]()


def test_json_is_whole_in_both_layouts(case):
    whole = case.to_dict()  # written through a separate path
    for pretty in (False, True):
        text = case.to_json(pretty=pretty)
        assert json.loads(text) == whole


def test_dxf_reads_back_whole(case):
    ours = case.to_dict()
    for version in ("r12", "r2018"):
        text = case.to_dxf(version)
        assert text.startswith("  0\r\nSECTION\r\n  2\r\nHEADER\r\n")
        assert text.endswith("  0\r\nENDSEC\r\n  0\r\nEOF\r\n")
        back = _velmox.read(text.encode("utf-8")).to_dict()
        kinds = [[e["kind"] for e in m["entities"]] for m in back["models"] if m["kind"] == "model"][0]
        assert kinds == [e["kind"] for e in ours["models"][0]["entities"]], version
        assert [len(b["entities"]) for b in back["blocks"] if b["name"] == "B"] == \
            [len(b["entities"]) for b in ours["blocks"] if b["name"] == "B"], version


def test_svg_is_well_formed_and_holds_the_text(case):
    svg = case.to_svg()
    root = ET.fromstring(svg)
    texts = [t.text or "" for t in root.iter("{http://www.w3.org/2000/svg}text")]
    values = [e["kind"]["value"] for e in case.to_dict()["models"][0]["entities"] if e["kind"]["type"] == "text"]
    assert texts == values


def test_growing_takes_the_lock_back_while_other_threads_run():
    doc = with_text("é" * 200000 + "abc" * 300000)
    expected = doc.to_json()
    results = []
    stop = threading.Event()

    def spin():
        n = 0
        while not stop.is_set():
            n += 1

    spinner = threading.Thread(target=spin)
    spinner.start()
    try:
        workers = [threading.Thread(target=lambda: results.append((doc.to_json(), doc.to_dxf(), doc.to_svg())))
                   for _ in range(3)]
        for w in workers:
            w.start()
        for w in workers:
            w.join()
    finally:
        stop.set()
        spinner.join()
    assert [r[0] for r in results] == [expected] * 3
    assert len({r[1] for r in results}) == 1 and len({r[2] for r in results}) == 1
