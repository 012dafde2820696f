"""What the module promises its caller about the process it runs in: no call
starts a thread, and what a read took goes back to the system once its
document and input are deleted, the allocator's parameters untouched (a
later 20 MiB block is given back on `del`, as it is when the module is not
called). Each check runs in a fresh interpreter, on inputs large enough for
any size-dependent path of a reader or writer."""
import ctypes
import json
import os
import pathlib
import re
import shutil
import struct
import subprocess
import sys

import pytest

import _velmox
from thread_fixtures import build_thread_counter

SHARED = pathlib.Path(__file__).resolve().parents[2].parent / "shared"
TESTDATA = SHARED / "testdata"
DWG = SHARED / "bench" / "d10_r2000.dwg"  # 3.5 MB
SEED = TESTDATA / "dgn" / "v8" / "msp_2dMetricGeneral.dgn"
SMALL_V8 = TESTDATA / "dgn" / "v8" / "tika_testDGN8.dgn"
MIB = 1 << 20


def corpus(path):
    assert path.is_file(), f"missing sample {path}"
    return path.read_bytes()


# ---- large inputs ----

def dxf_lines(count):
    """An ASCII DXF of `count` lines on 20 layers."""
    parts = ["0\nSECTION\n2\nENTITIES\n"]
    for i in range(count):
        x, y = (i % 1000) * 3.0, (i // 1000) * 3.0
        parts.append(f"0\nLINE\n8\nL{i % 20}\n10\n{x}\n20\n{y}\n30\n0.0\n11\n{x + 2.0}\n21\n{y + 1.5}\n31\n0.0\n")
    parts.append("0\nENDSEC\n0\nEOF\n")
    return "".join(parts).encode()


def dgn_v7(size):
    """A V7 design file of at least `size` bytes: the elements of a corpus
    file from its first cell on, repeated after its header elements."""
    data = corpus(TESTDATA / "dgn" / "v7" / "tika_testDGN7.dgn")
    offset, first = 0, None
    while struct.unpack_from("<H", data, offset)[0] != 0xFFFF:
        if first is None and data[offset + 1] & 0x7F == 2:
            first = offset
        offset += 4 + 2 * struct.unpack_from("<H", data, offset + 2)[0]
    head, body = data[:first], data[first:offset]
    return head + body * -(-(size - len(head)) // len(body)) + b"\xff\xff"


def citygml(size):
    """A CityGML file of at least `size` bytes: the city objects of a corpus
    file repeated with fresh gml:id values (references renamed with them)."""
    text = (TESTDATA / "citygml" / "buildings" / "plateau_64413325_bldg_6697_op.gml").read_text("utf-8-sig")
    first = re.search(r"<((?:\w+:)?)cityObjectMember\b", text)
    close = f"</{first.group(1)}cityObjectMember>"
    start, end = first.start(), text.rindex(close) + len(close)
    parts, total = [text[:start]], len(text)
    while total < size:
        copy = len(parts)
        members = re.sub(r'gml:id="([^"]+)"', lambda m: f'gml:id="{m.group(1)}_{copy}"', text[start:end])
        members = re.sub(r'xlink:href="#([^"]+)"', lambda m: f'xlink:href="#{m.group(1)}_{copy}"', members)
        parts.append(members)
        total += len(members)
    parts.append(text[end:])
    return "".join(parts).encode()


@pytest.fixture(scope="module")
def inputs(tmp_path_factory):
    """Paths of one large input per format, past every size from which a
    reader once changed its ways (DWG 1 MiB, DGN V8 pages 1 MiB, DGN V7 and
    CityGML 8 MiB), and of a small DGN V8 corpus file."""
    folder = tmp_path_factory.mktemp("large")
    made = {
        "dxf": dxf_lines(100_000),
        "dgn_v7": dgn_v7(9 * MIB),
        "citygml": citygml(9 * MIB),
    }
    lines = _velmox.read(made["dxf"])
    made["dgn_v8"] = lines.to_dgn(corpus(SEED), json.dumps({"clear_seed_model": True}))
    assert len(made["dgn_v8"]) > MIB
    paths = {name: folder / name for name in made}
    for name, data in made.items():
        paths[name].write_bytes(data)
    paths["dwg"] = DWG
    paths["dgn_v8_small"] = SMALL_V8
    for path in paths.values():
        assert path.is_file(), f"missing input {path}"
    return paths


# ---- no thread ----

# The calls made on each input, in order; each is counted on its own. Every
# reader's document goes through the writers that take it.
THREAD_SCRIPT = r"""
import ctypes, json, sys, threading
created = ctypes.CDLL(None).threads_created
created.restype = ctypes.c_long
counts = {}

def count(label, call):
    before = created()
    out = call()
    counts[label] = created() - before
    return out

def python_thread():
    t = threading.Thread(target=lambda: None)
    t.start()
    t.join()

count("a Python thread", python_thread)
_velmox = count("import", lambda: __import__("_velmox"))
kind, path, seed = sys.argv[1:4]
data = open(path, "rb").read()
seed = open(seed, "rb").read()
clear = json.dumps({"clear_seed_model": True})
if kind == "citygml":
    city = count("read_citygml", lambda: _velmox.read_citygml(data))
    count("validate", lambda: city.validate())
    count("to_gml", lambda: city.to_gml())
    count("CityGmlDocument.to_json", lambda: city.to_json())
doc = count("read", lambda: _velmox.read(data))
count("to_json", lambda: doc.to_json())
count("to_svg", lambda: doc.to_svg())
count("to_dxf", lambda: doc.to_dxf())
if kind in ("dxf", "dgn_v8"):
    count("to_dgn", lambda: doc.to_dgn(seed, clear))
    count("from_json", lambda: _velmox.Document.from_json(doc.to_json()))
if kind in ("dxf", "dgn_v8", "citygml"):
    count("to_citygml", lambda: doc.to_citygml("EPSG:6697"))
print(json.dumps(counts))
"""

THREAD_CALLS = {
    "dxf": ["read", "to_json", "to_svg", "to_dxf", "to_dgn", "from_json", "to_citygml"],
    "dwg": ["read", "to_json", "to_svg", "to_dxf"],
    "dgn_v7": ["read", "to_json", "to_svg", "to_dxf"],
    "dgn_v8": ["read", "to_json", "to_svg", "to_dxf", "to_dgn", "from_json", "to_citygml"],
    "dgn_v8_small": ["read", "to_json", "to_svg", "to_dxf"],
    "citygml": ["read_citygml", "validate", "to_gml", "CityGmlDocument.to_json", "read", "to_json", "to_svg", "to_dxf",
                "to_citygml"],
}


@pytest.fixture(scope="module")
def counter(tmp_path_factory):
    """A library that counts the threads its process creates, for LD_PRELOAD."""
    return build_thread_counter(tmp_path_factory.mktemp("counter"))


@pytest.fixture(scope="module")
def thread_counts(inputs, counter):
    """Runs the calls on each input in a fresh interpreter with the counter
    preloaded, and gives the threads each call created, by input."""
    found = {}

    def counts(kind):
        if kind not in found:
            env = dict(os.environ, LD_PRELOAD=str(counter))
            run = subprocess.run([sys.executable, "-c", THREAD_SCRIPT, kind, str(inputs[kind]), str(SEED)],
                                 env=env, capture_output=True, text=True)
            assert run.returncode == 0, run.stderr
            found[kind] = json.loads(run.stdout)
        return found[kind]

    return counts


@pytest.mark.parametrize("kind", list(THREAD_CALLS))
def test_the_counter_sees_a_python_thread_and_the_import_starts_none(thread_counts, kind):
    counts = thread_counts(kind)
    assert counts["a Python thread"] == 1
    assert counts["import"] == 0


@pytest.mark.parametrize("kind,call", [(k, c) for k, calls in THREAD_CALLS.items() for c in calls])
def test_no_call_creates_a_thread(thread_counts, kind, call):
    assert thread_counts(kind)[call] == 0


# What the module would need from the C and C++ libraries to start a thread,
# take a lock, or keep an object per thread.
THREAD_SYMBOLS = {
    "pthread_create": "starts a thread",
    "thrd_create": "starts a thread",
    "_ZNSt6thread15_M_start_threadESt10unique_ptrINS_6_StateESt14default_deleteIS1_EEPFvvE": "std::thread",
    "pthread_mutex_lock": "takes a lock (std::mutex)",
    "pthread_once": "takes a lock (std::call_once)",
    "__cxa_thread_atexit": "keeps an object per thread (a thread_local with a destructor)",
}


def test_the_module_links_nothing_that_starts_threads_or_locks():
    nm = shutil.which("nm")
    assert nm, "nm (binutils) is needed to list the module's symbols"
    listed = subprocess.run([nm, "-D", "--undefined-only", _velmox.__file__], check=True, capture_output=True,
                            text=True).stdout
    undefined = {line.split()[-1].split("@")[0] for line in listed.splitlines() if line.strip()}
    assert {name: why for name, why in THREAD_SYMBOLS.items() if name in undefined} == {}


# ---- memory given back ----

# Reads the input from stdin (or, with "plain", only loads it), deletes the
# document and the input, then touches and deletes a 20 MiB block. Gives the
# bytes the C library holds for the process in use (mallinfo2: heap blocks and
# mapped blocks) before the read and after the deletion, and the process's
# resident anonymous memory around the 20 MiB block (file pages left out: the
# kernel may evict those at any moment when other processes need memory).
MEMORY_SCRIPT = r"""
import ctypes, gc, json, os, sys
import _velmox
mode, reader = sys.argv[1:3]

class MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks",
                                                     "fsmblks", "uordblks", "fordblks", "keepcost")]

libc = ctypes.CDLL(None)
libc.mallinfo2.restype = MallInfo2

def in_use():
    info = libc.mallinfo2()
    return info.uordblks + info.hblkhd

def resident():
    with open("/proc/self/statm") as f:
        pages = f.read().split()
    return (int(pages[1]) - int(pages[2])) * os.sysconf("SC_PAGE_SIZE")

before = in_use()
data = sys.stdin.buffer.read()
if mode == "module":
    doc = getattr(_velmox, reader)(data)
    del doc
del data
gc.collect()
held = in_use() - before
after = resident()
block = bytearray(20 << 20)
block[::4096] = b"\x01" * len(range(0, 20 << 20, 4096))
touched = resident()
del block
print(json.dumps({"held": held, "touched": touched - after, "returned": touched - resident()}))
"""

MEMORY_READS = [
    ("dxf", "read"),
    ("dwg", "read"),
    ("dgn_v7", "read"),
    ("dgn_v8", "read"),
    ("dgn_v8_small", "read"),
    ("citygml", "read"),
    ("citygml", "read_citygml"),
]


def without_transparent_huge_pages():
    """Runs in the child before it starts the interpreter: transparent huge
    pages off for it (PR_SET_THP_DISABLE, kept across exec). Otherwise the
    kernel's khugepaged may, at any moment, collapse a sparsely used range of
    the process into a huge page and so add up to 2 MiB to its resident size
    between two readings; and with huge pages "always", the block's faults
    would count in 2 MiB steps."""
    if ctypes.CDLL(None, use_errno=True).prctl(41, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_THP_DISABLE)")


def memory_run(mode, reader, path):
    # The input comes on stdin and the environment names only where the
    # module is: the child's allocations are the same whatever the caller's
    # paths (temporary folder, user, run number) and variables (MALLOC_*,
    # GLIBC_TUNABLES, PYTHONMALLOC, LD_PRELOAD would change or replace the
    # allocators the script checks).
    env = {"PYTHONPATH": os.path.dirname(_velmox.__file__)}
    if "LD_LIBRARY_PATH" in os.environ:
        env["LD_LIBRARY_PATH"] = os.environ["LD_LIBRARY_PATH"]
    with open(path, "rb") as source:
        run = subprocess.run([sys.executable, "-c", MEMORY_SCRIPT, mode, reader], stdin=source, capture_output=True,
                             text=True, env=env, preexec_fn=without_transparent_huge_pages)
    assert run.returncode == 0, run.stderr
    return json.loads(run.stdout)


@pytest.mark.parametrize("kind,reader", MEMORY_READS, ids=[f"{k}-{r}" for k, r in MEMORY_READS])
def test_a_read_leaves_the_process_giving_memory_back(inputs, kind, reader):
    # The inputs are below 20 MiB: freeing a larger mapped block (up to 32
    # MiB) would raise glibc's own threshold for mapping blocks, and the 20
    # MiB block would then come from the heap even without the module.
    assert inputs[kind].stat().st_size < 20 * MIB
    plain = memory_run("plain", reader, inputs[kind])
    assert plain["touched"] > 19 * MIB and plain["returned"] > 19 * MIB, plain
    read = memory_run("module", reader, inputs[kind])
    assert read["touched"] > 19 * MIB, read
    assert read["returned"] > 19 * MIB, read
    # Everything the read took from the C library is freed with its
    # document and input; what stays in use is the module's constant tables
    # and the interpreter's own small objects.
    assert read["held"] - plain["held"] < MIB, read
