"""Pieces the bench scripts share: the generated DXF drawings, best-of-N
timing, and the head of the scripts they run in fresh interpreters.

The scripts import it from their own folder (Python puts a script's folder
first on its path).
"""
import argparse
import pathlib
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent

# The head of a script run in a fresh interpreter (`python -c CODE ARGS`):
# its imports, and hwm(), the interpreter's peak resident memory in bytes.
CHILD_HEAD = r"""
import json, sys, time
def hwm():
    for line in open("/proc/self/status"):
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) * 1024
"""


def gen_dxf(folder, mb, *more, quiet=False):
    """Writes the drawings of gen_dxf.py (bench_ascii.dxf, bench_binary.dxf)
    of about `mb` MB into `folder`; `more` are further gen_dxf.py options."""
    subprocess.run([sys.executable, str(HERE / "gen_dxf.py"), str(folder), "--mb", str(mb), *more], check=True,
                   stdout=subprocess.DEVNULL if quiet else None)


def ascii_drawing(folder, mb):
    """bench_ascii.dxf in `folder`, generated unless it is there already."""
    path = pathlib.Path(folder) / "bench_ascii.dxf"
    if not path.exists():
        gen_dxf(folder, mb)
    return path


def drawing_bench_args(prefix):
    """The options of a bench over the generated ASCII drawing (--mb,
    --repeat, --dir), and the drawing: in --dir, else in a fresh temporary
    folder named after `prefix`."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--mb", type=int, default=100)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--dir", default=None, help="where the generated drawing is (or is written)")
    args = parser.parse_args()
    return args, ascii_drawing(args.dir or tempfile.mkdtemp(prefix=prefix), args.mb)


def best_of(n, fn):
    """The shortest wall time of `n` calls of `fn`, and the last call's result."""
    best, result = None, None
    for _ in range(n):
        start = time.perf_counter()
        result = fn()
        took = time.perf_counter() - start
        best = took if best is None or took < best else best
    return best, result
