"""The module functions read, detect and read_citygml: sources, limits,
errors and argument binding."""
import os
import sys
import subprocess
import pathlib
import tempfile

import numpy
import pytest

import _velmox

from thread_fixtures import run_together

DETECT_CASES = [
    (b"AC1032xyz", "dwg"),
    (b"AC1018", "dwg"),
    (b"AC1012", "dwg"),
    (b"AC1009", None),
    (b"AC103", None),
    (b"AC10", None),
    (b"\x08\x05\x17\x00", "dgn_v7"),
    (b"\x08\x09\xfe\x02", "dgn_v7"),
    (b"\xc8\x09\xfe\x02", "dgn_v7"),
    (b"\x88\x09\xfe\x02", None),
    (b"\x08\x05\x17", None),
    (b"", None),
    (b"0\nSECTION\n2\nHEADER\n", "dxf"),
    (b"AC1032\n0\nSECTION\n", "dwg"),
]


@pytest.mark.parametrize("data,expected", DETECT_CASES, ids=[repr(d) for d, _ in DETECT_CASES])
def test_detect(data, expected):
    assert _velmox.detect(data) == expected


CORPUS = pathlib.Path(__file__).resolve().parents[2] / ".." / "shared" / "testdata"


def corpus_rows():
    """(path, expected format) of every sample whose recogniser is built."""
    manifest = CORPUS / "MANIFEST.tsv"
    if not manifest.exists():
        return []
    rows = []
    for line in manifest.read_text(encoding="utf-8").splitlines()[1:]:
        fields = line.split("\t")
        path, first_bytes = fields[0], fields[6]
        if first_bytes.startswith("AC10"):
            rows.append((path, "dwg"))
        elif "DXF" in first_bytes:
            rows.append((path, "dxf"))
        elif first_bytes.startswith(("08 ", "C8 ")):
            rows.append((path, "dgn_v7"))
        elif first_bytes.startswith("D0 CF 11 E0"):
            rows.append((path, "dgn_v8"))
        elif first_bytes.startswith("CSV"):
            rows.append((path, None))
        elif first_bytes.startswith("XML CityGML ns 2.0"):
            rows.append((path, "city_gml"))
        elif first_bytes.startswith("XML CityGML ns"):
            rows.append((path, None))  # CityGML 1.0 and 3.0 are not recognised
    return rows


@pytest.mark.parametrize("relpath,expected", corpus_rows(), ids=[r[0] for r in corpus_rows()])
def test_detect_corpus(relpath, expected):
    assert _velmox.detect((CORPUS / relpath).read_bytes()) == expected


class BytesSubclass(bytes):
    pass


def test_detect_takes_bytes_subclasses():
    assert _velmox.detect(BytesSubclass(b"AC1027")) == "dwg"


@pytest.mark.parametrize("data", ["x", bytearray(), memoryview(b"AC1032"), None],
                         ids=["str", "bytearray", "memoryview", "None"])
def test_detect_refuses_non_bytes(data):
    with pytest.raises(TypeError) as info:
        _velmox.detect(data)
    assert str(info.value) == f"'{type(data).__name__}' object is not an instance of 'bytes'"
    assert info.value.__notes__ == ["while processing 'data'"]


def test_read_empty_is_unknown_format():
    with pytest.raises(_velmox.UnknownFormatError) as info:
        _velmox.read(b"")
    assert str(info.value) == "unrecognized file format"
    assert isinstance(info.value, _velmox.VelmoxError)


@pytest.mark.parametrize("data,limit", [(b"x", 0), (b"abc", 2)], ids=["one-byte", "one-over"])
def test_read_input_over_limit(data, limit):
    with pytest.raises(_velmox.LimitExceededError) as info:
        _velmox.read(data, max_input_bytes=limit)
    assert str(info.value) == f"limit exceeded: input is {len(data)} bytes, limit is {limit}"


def test_read_input_at_limit_reaches_recognition():
    with pytest.raises(_velmox.UnknownFormatError):
        _velmox.read(b"abc", max_input_bytes=3)
    with pytest.raises(_velmox.UnknownFormatError):
        _velmox.read(b"", max_input_bytes=0)


@pytest.mark.parametrize("wrap", [bytes, bytearray, memoryview, BytesSubclass],
                         ids=["bytes", "bytearray", "memoryview", "bytes-subclass"])
def test_byte_sources_behave_as_bytes(wrap):
    with pytest.raises(_velmox.LimitExceededError) as info:
        _velmox.read(wrap(b"abcd"), max_input_bytes=3)
    assert str(info.value) == "limit exceeded: input is 4 bytes, limit is 3"
    with pytest.raises(_velmox.UnknownFormatError):
        _velmox.read(wrap(b"abcd"))


def test_views_are_measured_in_bytes_before_any_copy():
    # A 2x3 view of 16-bit items is 12 bytes, though its len() is 2.
    view = memoryview(numpy.zeros((2, 3), dtype=numpy.uint16))
    with pytest.raises(_velmox.LimitExceededError) as info:
        _velmox.read(view, max_input_bytes=11)
    assert str(info.value) == "limit exceeded: input is 12 bytes, limit is 11"
    view.release()
    with pytest.raises(ValueError):
        _velmox.read(view)


def test_missing_path_is_file_not_found(tmp_path):
    with pytest.raises(FileNotFoundError) as info:
        _velmox.read(str(tmp_path / "missing.dxf"))
    assert str(info.value).endswith(" (os error 2)")
    assert info.value.errno is None
    assert info.value.filename is None


def test_directory_is_a_directory_error(tmp_path):
    with pytest.raises(IsADirectoryError) as info:
        _velmox.read(tmp_path)
    assert str(info.value).endswith(" (os error 21)")


def test_path_through_a_file_is_not_a_directory(tmp_path):
    f = tmp_path / "plain"
    f.write_bytes(b"x")
    with pytest.raises(NotADirectoryError) as info:
        _velmox.read(f / "inner.dxf")
    assert str(info.value).endswith(" (os error 20)")
    assert info.value.errno is None


def test_unreadable_file_is_permission_error(tmp_path):
    f = tmp_path / "locked"
    f.write_bytes(b"x")
    f.chmod(0)
    if os.geteuid() != 0:
        with pytest.raises(PermissionError) as info:
            _velmox.read(f)
        assert str(info.value).endswith(" (os error 13)")
        return
    # File permissions do not bind root: read as an unprivileged user instead.
    tmp_path.chmod(0o755)
    code = ("import sys, _velmox\n"
            "try:\n    _velmox.read(sys.argv[1])\nexcept PermissionError as e:\n    print(str(e))\n")
    run = subprocess.run([sys.executable, "-c", code, str(f)], capture_output=True, text=True,
                         env={**os.environ, "PYTHONPATH": os.path.dirname(_velmox.__file__)},
                         preexec_fn=lambda: (os.setgid(65534), os.setuid(65534)))
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip().endswith(" (os error 13)"), run.stdout


def test_nul_in_path_is_refused():
    with pytest.raises(OSError) as info:
        _velmox.read("a\0b")
    assert type(info.value) is OSError
    assert str(info.value) == "file name contained an unexpected NUL byte"


class PathLike:
    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


@pytest.mark.parametrize("as_path", [str, pathlib.Path, PathLike], ids=["str", "pathlib", "pathlike"])
def test_path_forms(tmp_path, as_path):
    f = tmp_path / "four.bin"
    f.write_bytes(b"abcd")
    with pytest.raises(_velmox.UnknownFormatError):
        _velmox.read(as_path(str(f)))
    with pytest.raises(_velmox.LimitExceededError) as info:
        _velmox.read(as_path(str(f)), max_input_bytes=3)
    assert str(info.value) == "limit exceeded: input is 4 bytes, limit is 3"


def test_file_at_limit_is_read_and_one_over_refused(tmp_path):
    f = tmp_path / "data.bin"
    f.write_bytes(b"x" * 10)
    with pytest.raises(_velmox.UnknownFormatError):
        _velmox.read(f, max_input_bytes=10)
    with pytest.raises(_velmox.LimitExceededError) as info:
        _velmox.read(f, max_input_bytes=9)
    assert str(info.value) == "limit exceeded: input is 10 bytes, limit is 9"


def test_integer_source_raises_fspath_type_error():
    with pytest.raises(TypeError) as expected:
        os.fspath(5)
    with pytest.raises(TypeError) as info:
        _velmox.read(5)
    assert str(info.value) == str(expected.value)


def test_lone_surrogate_path_fails_to_encode():
    with pytest.raises(UnicodeEncodeError):
        _velmox.read("bad\udcffname")


# ---- binding ----

def read_error(*args, **kwargs):
    with pytest.raises(Exception) as info:
        _velmox.read(*args, **kwargs)
    return info.value


BINDING_ERRORS = [
    ("keep_raw-None", (b"",), {"keep_raw": None}, TypeError, None, "keep_raw"),
    ("keep_raw-int", (b"",), {"keep_raw": 1}, TypeError, None, "keep_raw"),
    ("codepage-int", (b"",), {"codepage": 5}, TypeError, None, "codepage"),
    ("max_depth-negative", (b"",), {"max_depth": -1}, OverflowError,
     "number too small to fit in target type", "max_depth"),
    ("max_depth-2**32", (b"",), {"max_depth": 2**32}, OverflowError,
     "number too large to fit in target type", "max_depth"),
    ("max_depth-float", (b"",), {"max_depth": 1.5}, TypeError, None, "max_depth"),
    ("max_input_bytes-negative", (b"",), {"max_input_bytes": -1}, OverflowError, None, "max_input_bytes"),
    ("max_objects-2**64", (b"",), {"max_objects": 2**64}, OverflowError, None, "max_objects"),
    ("max_objects-str", (b"",), {"max_objects": "1"}, TypeError, None, "max_objects"),
]


@pytest.mark.parametrize("args,kwargs,exc,message,param",
                         [row[1:] for row in BINDING_ERRORS], ids=[row[0] for row in BINDING_ERRORS])
def test_conversion_errors_carry_the_argument_note(args, kwargs, exc, message, param):
    err = read_error(*args, **kwargs)
    assert type(err) is exc
    if message is not None:
        assert str(err) == message
    assert err.__notes__ == [f"while processing '{param}'"]


def test_keywords_are_converted_before_the_source():
    err = read_error(5, keep_raw=None)
    assert type(err) is TypeError and err.__notes__ == ["while processing 'keep_raw'"]
    err = read_error(b"", keep_raw=1, max_depth=-1)
    assert err.__notes__ == ["while processing 'keep_raw'"]


ACCEPTED = [
    ("max_objects-True", {"max_objects": True}),
    ("max_depth-edge", {"max_depth": 2**32 - 1}),
    ("max_input_bytes-edge", {"max_input_bytes": 2**64 - 1}),
    ("numpy-bool", {"keep_raw": numpy.bool_(True)}),
    ("nones", {"codepage": None, "max_input_bytes": None, "max_decompressed_bytes": None,
               "max_objects": None, "max_depth": None}),
    ("codepage", {"codepage": "windows-1252"}),
]


@pytest.mark.parametrize("kwargs", [row[1] for row in ACCEPTED], ids=[row[0] for row in ACCEPTED])
def test_accepted_keyword_values(kwargs):
    with pytest.raises(_velmox.UnknownFormatError):
        _velmox.read(b"", **kwargs)


SIGNATURE_ERRORS = [
    ("read-two-positional", lambda: _velmox.read(b"", True),
     "read() takes 1 positional arguments but 2 were given"),
    ("read-unknown-keyword", lambda: _velmox.read(b"", keep=True),
     "read() got an unexpected keyword argument 'keep'"),
    ("read-repeated", lambda: _velmox.read(b"", source=b""),
     "read() got multiple values for argument 'source'"),
    ("read-missing", lambda: _velmox.read(),
     "read() missing 1 required positional argument: 'source'"),
    ("detect-two", lambda: _velmox.detect(b"", b""),
     "detect() takes 1 positional arguments but 2 were given"),
    ("read_citygml-three", lambda: _velmox.read_citygml(b"", None, 1),
     "read_citygml() takes from 1 to 2 positional arguments but 3 were given"),
    ("read_citygml-missing", lambda: _velmox.read_citygml(options_json=None),
     "read_citygml() missing 1 required positional argument: 'data'"),
]


@pytest.mark.parametrize("call,message", [row[1:] for row in SIGNATURE_ERRORS],
                         ids=[row[0] for row in SIGNATURE_ERRORS])
def test_binding_faults(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message
    assert not hasattr(info.value, "__notes__")


def test_source_by_keyword():
    with pytest.raises(_velmox.UnknownFormatError):
        _velmox.read(source=b"")


# ---- read_citygml ----

def test_read_citygml_refuses_non_bytes():
    with pytest.raises(TypeError) as info:
        _velmox.read_citygml(bytearray(b"<x/>"))
    assert str(info.value) == "'bytearray' object is not an instance of 'bytes'"
    assert info.value.__notes__ == ["while processing 'data'"]


def test_read_citygml_options_must_be_text():
    with pytest.raises(TypeError) as info:
        _velmox.read_citygml(b"", 5)
    assert info.value.__notes__ == ["while processing 'options_json'"]


# ---- threads ----

THREAD_INPUTS = [
    b"AC1032xyz", b"\x08\x05\x17\x00", b"", b"0\nSECTION\n", b"\x88\x09\xfe\x02", b"junk" * 100,
    b"0\nSECTION\n2\nENTITIES\n0\nLINE\n8\nA\n10\n1\n20\n2\n11\n3\n21\n4\n0\nENDSEC\n0\nEOF\n",
    b"0\nSECTION\n2\nENTITIES\n0\nCIRCLE\n8\nB\n10\n0\n20\n0\n40\n5\n0\nENDSEC\n0\nEOF\n",
]


def outcome(fn, data, **kwargs):
    try:
        result = fn(data, **kwargs)
    except Exception as e:  # noqa: BLE001 - the outcome is compared, whatever it is
        return (type(e).__name__, str(e))
    if isinstance(result, _velmox.Document):
        return ("document", result.to_json())
    return ("ok", result)


def test_threads_match_serial_results():
    calls = []
    for i, data in enumerate(THREAD_INPUTS):
        calls.append((_velmox.detect, data, {}))
        calls.append((_velmox.read, data, {"max_input_bytes": 3 + i}))
        calls.append((_velmox.read, data, {}))
    serial = [outcome(fn, data, **kw) for fn, data, kw in calls]

    def work():
        # The first round that differs from the serial results, else the last.
        for _ in range(50):
            row = [outcome(fn, data, **kw) for fn, data, kw in calls]
            if row != serial:
                break
        return row

    for row in run_together(work):
        assert row == serial


# ---- sizes the operating system reports ----

def sparse_file(tmp_path, size):
    f = tmp_path / "sparse.bin"
    with open(f, "wb") as out:
        try:
            out.truncate(size)
        except OSError as e:
            pytest.skip(f"file system refuses a sparse file of {size} bytes: {e}")
    return f


def test_reported_size_is_checked_before_reading(tmp_path):
    f = sparse_file(tmp_path, 2**40)
    with pytest.raises(_velmox.LimitExceededError) as info:
        _velmox.read(f)
    assert str(info.value) == "limit exceeded: input is 1099511627776 bytes, limit is 2147483648"


def test_allocation_failure_becomes_memory_error():
    # No limit and a reported size far beyond the address space: the buffer
    # for it cannot be allocated, and the failure reaches Python as
    # MemoryError rather than crossing the boundary as a C++ exception.
    # tmpfs holds sparse files of this size where ext4 stops at 16 TiB.
    if not os.path.isdir("/dev/shm"):
        pytest.skip("no tmpfs at /dev/shm")
    with tempfile.TemporaryDirectory(dir="/dev/shm") as d:
        f = sparse_file(pathlib.Path(d), 2**50)
        with pytest.raises(MemoryError):
            _velmox.read(f, max_input_bytes=2**64 - 1)


# ---- read_citygml option texts ----

def citygml_error(data, options):
    with pytest.raises(Exception) as info:
        _velmox.read_citygml(data, options)
    return info.value


OPTION_TEXT_ERRORS = [
    ("open-brace", "{", "EOF while parsing an object at line 1 column 1"),
    ("null", "null", "invalid type: null, expected struct ReadOptions at line 1 column 4"),
    ("trailing", "{} x", "trailing characters at line 1 column 4"),
    ("duplicate", '{"keep_raw":true,"keep_raw":true}', "duplicate field `keep_raw` at line 1 column 27"),
]


@pytest.mark.parametrize("text,message", [row[1:] for row in OPTION_TEXT_ERRORS],
                         ids=[row[0] for row in OPTION_TEXT_ERRORS])
def test_read_citygml_bad_option_text(text, message):
    err = citygml_error(b"", text)
    assert type(err) is ValueError
    assert str(err) == message


@pytest.mark.parametrize("text", ["{}", "[]", " {} ", '{"extra": [1, {"a": null}]}'],
                         ids=["object", "array", "whitespace", "unknown-key"])
def test_read_citygml_default_option_texts_match_none(text):
    err = citygml_error(b"", text)
    expected = citygml_error(b"", None)
    assert (type(err), str(err)) == (type(expected), str(expected))
