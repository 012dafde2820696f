"""What the module does not do says so: inputs and requests outside what is
built raise UnsupportedError with the reason, never a wrong result."""
import pathlib

import pytest

import _velmox

TESTDATA = pathlib.Path(__file__).resolve().parents[2] / ".." / "shared" / "testdata"
SPLINE = (b"0\nSECTION\n2\nENTITIES\n0\nSPLINE\n8\n0\n70\n8\n71\n3\n72\n8\n73\n4\n"
          + b"".join(b"40\n%d\n" % k for k in (0, 0, 0, 0, 1, 1, 1, 1))
          + b"".join(b"10\n%d\n20\n%d\n30\n0\n" % p for p in ((0, 0), (1, 1), (2, 0), (3, 1)))
          + b"0\nENDSEC\n0\nEOF\n")


def corpus(relative):
    path = TESTDATA / relative
    assert path.is_file(), f"missing sample {path}"
    return path.read_bytes()


NOT_DONE = [
    ("citygml-in-latin-1", lambda: _velmox.read_citygml(corpus("citygml/buildings/citygml4j_LOD2_Buildings_v200.gml")),
     "unsupported: CityGML XML encoding must be UTF-8"),
    ("dgn-spline", lambda: _velmox.read(SPLINE).to_dgn(corpus("dgn/v8/msp_2dMetricGeneral.dgn"),
                                                       '{"clear_seed_model": true}'),
     "unsupported: DGN V8 writer: spline requires explicit conversion"),
]


@pytest.mark.parametrize("call,message", [row[1:] for row in NOT_DONE], ids=[row[0] for row in NOT_DONE])
def test_what_is_not_done_says_so(call, message):
    with pytest.raises(_velmox.UnsupportedError) as info:
        call()
    assert str(info.value) == message
