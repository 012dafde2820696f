import _velmox


def test_version():
    assert _velmox.__version__ == "0.3.3"
