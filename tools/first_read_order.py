"""Writes the list of functions that the first DGN V8 read of a process runs,
for the linker to place together in the module (dgn/first_read.order).

Code is faulted in from the module file in blocks of 64 KiB around each
page first run; spread over the whole module, the functions of one read
fault in about 1.5 MB of it, which the read's peak counts. Placed together
they take a few hundred KB.

    /usr/bin/python3 tools/first_read_order.py build/python dgn/first_read.order

Runs the module under valgrind's callgrind while it reads the DGN V8 files
of the sample corpus once, and lists every function of the module that ran,
by its symbol. Make it again after larger changes to the read path: names
the linker no longer finds are passed over, so a stale list only places
less code together.
"""
import bisect
import pathlib
import subprocess
import sys
import tempfile

CORPUS = pathlib.Path(__file__).resolve().parent.parent.parent / "shared" / "testdata" / "dgn" / "v8"
ENTRY = "_velmox::(anonymous namespace)::read(_object*, _object* const*, long, _object*)"

CHILD = """
import pathlib, sys
sys.path.insert(0, sys.argv[1])
import _velmox
for p in sorted(pathlib.Path(sys.argv[2]).iterdir()):
    if p.suffix in (".dgn", ".cel"):
        _velmox.read(p.read_bytes())
"""


def executed(profile, module_name):
    """Addresses of the module's instructions that ran, from a callgrind
    profile written with --dump-instr=yes --compress-pos=no --compress-strings=no."""
    obj = None
    for line in open(profile):
        if line.startswith("ob="):
            obj = line[3:].strip()
        elif line.startswith("0x") and obj is not None and obj.endswith(module_name):
            yield int(line.split()[0], 16)


def main():
    module_dir, out = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    module = next(module_dir.glob("_velmox*.so"))
    with tempfile.TemporaryDirectory() as tmp:
        profile = pathlib.Path(tmp) / "callgrind.out"
        script = pathlib.Path(tmp) / "child.py"
        script.write_text(CHILD)
        subprocess.run(["valgrind", "--tool=callgrind", "--dump-instr=yes", "--compress-pos=no",
                        "--compress-strings=no", f"--callgrind-out-file={profile}", f"--toggle-collect={ENTRY}",
                        sys.executable, str(script), str(module_dir), str(CORPUS)],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        symbols = []
        nm = subprocess.run(["nm", "-S", "--defined-only", str(module)], check=True, capture_output=True, text=True)
        for line in nm.stdout.splitlines():
            f = line.split()
            if len(f) == 4 and f[2] in "tTwW":
                symbols.append((int(f[0], 16), int(f[1], 16), f[3]))
        symbols.sort()
        starts = [s[0] for s in symbols]
        names = {}
        for a in executed(profile, module.name):
            i = bisect.bisect_right(starts, a) - 1
            if i >= 0 and a < symbols[i][0] + symbols[i][1]:
                names.setdefault(symbols[i][2], symbols[i][1])
    if not names:
        raise SystemExit("no function of the module ran")
    out.write_text("".join(n + "\n" for n in names))
    print(f"{len(names)} functions, {sum(names.values()) // 1024} KiB", file=sys.stderr)


if __name__ == "__main__":
    main()
