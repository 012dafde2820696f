#!/usr/bin/env bash
# The one test command: deps, Release build, ctest, pytest, then the
# sanitizer build of the C++ tests and fuzz targets, its ctest, and a short
# run of every fuzz target. Fails on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="$(nproc)"

# Prints a phase's heading with the minutes since the run began.
phase() { printf '== %s (at %d:%02d)\n' "$1" $((SECONDS / 60)) $((SECONDS % 60)); }

# Runs ctest on a build tree: the summary when all pass, the whole log (every
# failing test's output included) when any fails.
run_ctest() {
  local dir="$1" log="$1/ctest.log"
  if ! ctest --test-dir "$dir" --output-on-failure -j "$jobs" >"$log" 2>&1; then
    cat "$log"
    return 1
  fi
  grep -E "tests passed|Total Test time" "$log"
}

scripts/install-deps.sh

phase "release build"
# Benchmarks are built on request (VELMOX_BENCH=ON) to keep the CI run short.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMOX_TESTS=ON -DVELMOX_BENCH="${VELMOX_BENCH:-OFF}" >/dev/null
cmake --build build -j "$jobs"

phase "ctest (release)"
run_ctest build

phase "pytest"
PYTHONPATH="$PWD/build/python" /usr/bin/python3 -m pytest -q tests/python

# One clang tree with ASan + UBSan serves the sanitizer run of the C++
# tests and the fuzz targets (libraries built once, with the fuzzer's
# coverage instrumentation, which programs other than the fuzz targets
# ignore); scripts/fuzz.sh then finds it built.
phase "sanitizer build (clang 14, ASan + UBSan, fuzz targets included)"
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMOX_FUZZ=ON \
  -DVELMOX_TESTS=ON >/dev/null
cmake --build build-fuzz -j "$jobs"
phase "ctest (sanitizers)"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 run_ctest build-fuzz

if [[ -x scripts/fuzz.sh && "${VELMOX_SKIP_FUZZ:-0}" != 1 ]]; then
  phase "fuzz (short run)"
  scripts/fuzz.sh "${VELMOX_FUZZ_SECONDS:-30}"
fi
phase "all tests passed"
