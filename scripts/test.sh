#!/usr/bin/env bash
# The one test command: deps, Release build, ctest, pytest, then the
# sanitizer build of the C++ tests. Fails on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="$(nproc)"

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

echo "== release build"
# Benchmarks are built on request (VELMOX_BENCH=ON) to keep the CI run short.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMOX_TESTS=ON -DVELMOX_BENCH="${VELMOX_BENCH:-OFF}" >/dev/null
cmake --build build -j "$jobs"

echo "== ctest (release)"
run_ctest build

echo "== pytest"
PYTHONPATH="$PWD/build/python" /usr/bin/python3 -m pytest -q tests/python

echo "== sanitizer build (ASan + UBSan)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMOX_SANITIZE=ON -DVELMOX_PYTHON=OFF \
  -DVELMOX_TESTS=ON -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" >/dev/null
cmake --build build-asan -j "$jobs"
echo "== ctest (sanitizers)"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 run_ctest build-asan

if [[ -x scripts/fuzz.sh && "${VELMOX_SKIP_FUZZ:-0}" != 1 ]]; then
  echo "== fuzz (short run)"
  scripts/fuzz.sh "${VELMOX_FUZZ_SECONDS:-30}"
fi
echo "== all tests passed"
