#!/usr/bin/env bash
# Builds the libFuzzer programs (clang 14, ASan + UBSan) in build-fuzz and
# runs each for the given number of seconds (default 60), several side by side.
# Fails on any finding: a crash, sanitizer report, leak, timeout (10 s per
# input) or input using more than 2 GB.
#
#   scripts/fuzz.sh 600          # ten minutes per target
#   VELMOX_FUZZ_TARGETS="dwg dgn" VELMOX_FUZZ_JOBS=2 scripts/fuzz.sh 30
#
# Each target keeps the inputs it found in build-fuzz/corpus/<target>, so
# later runs start where earlier ones stopped; it is seeded from the small
# seeds in tests/data, the saved findings and, taken at run time, files of
# the sample corpus beside the checkout:
#   read, write, citygml*: the corpus files that fit the input length (write
#                  also the DWG files of up to 64 KiB);
#   dwg, dgn:      the files of their format, whole where they fit and the
#                  first 16 and 64 KiB of the longer ones;
#   document_json: the JSON form of the corpus files (read with the module of
#                  the release tree in build/);
#   inflate:       zlib streams of a few kinds of data, levels and strategies
#                  (tests/data/seeds/inflate);
#   dgn_write:     a byte choosing the V8 seed file and the JSON form of the
#                  corpus files' first model, DWG drawings included, cut to
#                  fit (tests/data/seeds/make_dgn_write_seeds.py).
# A finding is written to build-fuzz/findings/<target>/ and copied to
# tests/data/regress/<target>/, which the replay tests run: commit it with
# the fix.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
targets="${VELMOX_FUZZ_TARGETS:-read options write document_json citygml citygml_write dwg dgn dgn_write inflate}"
jobs="${VELMOX_FUZZ_JOBS:-$(nproc)}"
testdata="$(cd .. && pwd)/shared/testdata"
out="build-fuzz"

echo "== fuzz build (clang 14)"
mkdir -p "$out"
(
  # Runs of this script side by side (one target each) build one at a time.
  flock 9
  CC=clang-14 CXX=clang++-14 cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMOX_FUZZ=ON >/dev/null
  cmake --build "$out" -j "$jobs" --target $(printf 'fuzz_%s ' $targets)
) 9>"$out/.build-lock"

max_len=16384

# The longest input of each target: whole DWG and DGN files of the corpus
# start at 20 KB (a V8 compound file cannot be cut), and DWG seeds reach the
# write target only above the common length.
target_max_len() {
  case "$1" in
    dgn) echo 131072 ;;
    dwg | write | dgn_write) echo 65536 ;;
    *) echo "$max_len" ;;
  esac
}

# The JSON form of every corpus file the release module reads, where it is
# short enough for the fuzzer's input length. Files the module refuses are
# left out; anything else that goes wrong stops the run.
json_seeds() {
  [[ -d "$1" ]] || { echo "no sample corpus at $1" >&2; return 1; }
  PYTHONPATH="$PWD/build/python" /usr/bin/python3 - "$1" "$2" "$max_len" <<'PY'
import pathlib, sys
import _velmox
src, dst, max_len = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]), int(sys.argv[3])
dst.mkdir(parents=True, exist_ok=True)
for p in sorted(src.rglob("*")):
    if not p.is_file() or p.name == "MANIFEST.tsv":
        continue
    try:
        text = _velmox.read(str(p)).to_json()
    except _velmox.VelmoxError:
        continue
    if 0 < len(text) <= max_len:
        (dst / (p.name + ".json")).write_text(text, encoding="utf-8")
PY
}

# The writer target's inputs made from the corpus files (DWG ones included):
# a byte that picks a V8 seed file the first model writes onto, and that
# model's JSON form, cut to fit.
dgn_write_seeds() {
  [[ -d "$1" ]] || { echo "no sample corpus at $1" >&2; return 1; }
  PYTHONPATH="$PWD/build/python" /usr/bin/python3 tests/data/seeds/make_dgn_write_seeds.py "$1" "$2" "$3"
}

# The files of the sample corpus short enough for the input length: whole
# drawings of hundreds of kilobytes would make every run slow.
small_seeds() {
  [[ -d "$1" ]] || { echo "no sample corpus at $1" >&2; return 1; }
  mkdir -p "$2"
  find "$1" -type f -size -"$((${3:-$max_len} + 1))"c ! -name MANIFEST.tsv -exec cp {} "$2"/ \;
}

# The files of one format folder of the corpus: whole when they fit the
# length, else their first 16 and 64 KiB (where shorter than the length).
format_seeds() {
  local src="$1" dst="$2" len="$3"
  [[ -d "$src" ]] || { echo "no sample corpus folder $src" >&2; return 1; }
  mkdir -p "$dst"
  local f size name cut
  while IFS= read -r f; do
    size=$(stat -c %s "$f")
    name=$(basename "$f")
    if (( size <= len )); then
      cp "$f" "$dst/$name"
      continue
    fi
    for cut in 16384 65536; do
      (( cut <= len )) && head -c "$cut" "$f" >"$dst/$name.head$((cut / 1024))k"
    done
  done < <(find "$src" -type f ! -name '*.csv' ! -name '*.tsv')
}

# Runs one target for the given time; returns non-zero on a finding.
run_target() {
  local t="$1"
  local corpus="$out/corpus/$t"
  local findings="$out/findings/$t"
  mkdir -p "$corpus" "$findings"
  local seeds=(tests/data/regress/"$t")
  case "$t" in
    options) seeds+=(tests/data/seeds/options) ;;
    inflate) seeds+=(tests/data/seeds/inflate) ;;
    document_json) seeds+=(tests/data/seeds/document_json "$out/seeds/document_json") ;;
    dwg | dgn) seeds+=("$out/seeds/$t") ;;
    dgn_write) seeds+=(tests/data/seeds/dgn_write "$out/seeds/dgn_write") ;;
    write) seeds+=(tests/data/seeds/dxf "$out/seeds/small" "$out/seeds/dwg_small") ;;
    *) seeds+=(tests/data/seeds/dxf "$out/seeds/small") ;;
  esac
  local existing=()
  for s in "${seeds[@]}"; do [[ -d "$s" ]] && existing+=("$s"); done
  # Tokens of the input language; write takes the DXF ones of read.
  local dict="tests/fuzz/${t/#write/read}.dict"
  local dict_arg=()
  [[ -f "$dict" ]] && dict_arg=(-dict="$dict")
  # -reload=0: the run is the only writer of its corpus folder, so the
  # fuzzer need not list and re-read the folder every second for inputs
  # another run might have added (a few per cent of a run's time).
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$out/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -max_len="$(target_max_len "$t")" \
      -reload=0 -print_final_stats=1 -artifact_prefix="$findings/" "${dict_arg[@]}" "$corpus" "${existing[@]}" \
      >"$out/fuzz_$t.log" 2>&1
}

# Seeds are made once, before any target starts.
small_done=0
for t in $targets; do
  case "$t" in
    options) ;;
    document_json) json_seeds "$testdata" "$out/seeds/document_json" "$max_len" ;;
    dgn_write) dgn_write_seeds "$testdata" "$out/seeds/dgn_write" "$(target_max_len "$t")" ;;
    dwg | dgn) format_seeds "$testdata/$t" "$out/seeds/$t" "$(target_max_len "$t")" ;;
    *)
      if [[ $small_done == 0 ]]; then small_seeds "$testdata" "$out/seeds/small"; small_done=1; fi
      if [[ $t == write ]]; then small_seeds "$testdata/dwg" "$out/seeds/dwg_small" "$(target_max_len write)"; fi
      ;;
  esac
done

# The targets run side by side, one per core and at most four at once (each
# may take up to 2 GB); the results are reported in the order of $targets.
parallel="${VELMOX_FUZZ_PARALLEL:-$((jobs < 4 ? jobs : 4))}"
declare -A pid_of
running=0
for t in $targets; do
  if (( running >= parallel )); then
    wait -n || true
    running=$((running - 1))
  fi
  echo "== fuzz_$t for ${seconds}s"
  run_target "$t" &
  pid_of[$t]=$!
  running=$((running + 1))
done

status=0
for t in $targets; do
  findings="$out/findings/$t"
  if ! wait "${pid_of[$t]}"; then
    status=1
    echo "fuzz_$t: FINDING (log $out/fuzz_$t.log, inputs in $findings)"
    grep -E "^==[0-9]+==ERROR|^SUMMARY|runtime error|Test unit written" "$out/fuzz_$t.log" | head -n 20 || true
    mkdir -p tests/data/regress/"$t"
    find "$findings" -type f -exec cp {} tests/data/regress/"$t"/ \;
    echo "fuzz_$t: findings copied to tests/data/regress/$t"
  fi
  echo "fuzz_$t:"
  grep -E "^stat::number_of_executed_units|^Done [0-9]+ runs" "$out/fuzz_$t.log" | tail -n 2 || true
done
[[ $status == 0 ]] && echo "== fuzz: no findings"
exit $status
