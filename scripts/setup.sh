#!/usr/bin/env bash
# Installs what is missing, builds _velmox, then shows what it can do.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMOX_TESTS=OFF >/dev/null
cmake --build build --target _velmox -j "$(nproc)"

PYTHONPATH="$PWD/build/python" /usr/bin/python3 scripts/show.py
