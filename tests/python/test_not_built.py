"""What the module cannot do yet says so: each entry point that is not built
raises UnsupportedError (or, for inputs nothing recognises yet, the
unknown-format error), never a wrong result. Rows leave this table as the
readers and writers land."""
import pathlib

import pytest

import _velmox

TESTDATA = pathlib.Path(__file__).resolve().parents[2] / ".." / "shared" / "testdata"
R2000 = (b"0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1015\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n"
         b"0\nPOINT\n8\n0\n10\n1.0\n20\n2.0\n30\n0.0\n0\nENDSEC\n0\nEOF\n")


def corpus(relative):
    path = TESTDATA / relative
    assert path.is_file(), f"missing sample {path}"
    return path.read_bytes()


def dxf_document():
    return _velmox.read(R2000)


NOT_BUILT = [
    ("read-dwg", lambda: _velmox.read(corpus("dwg/AC1015/tika_testDWG2000.dwg")), _velmox.UnsupportedError),
]


@pytest.mark.parametrize("call,error", [row[1:] for row in NOT_BUILT], ids=[row[0] for row in NOT_BUILT])
def test_entry_points_not_built_say_so(call, error):
    with pytest.raises(error):
        call()
