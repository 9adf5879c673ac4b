#!/usr/bin/env bash
# Builds the fuzz targets of the readers of backup bytes (clang, libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer) into build-fuzz/, writes their seed corpora from the test
# fixtures, and runs each target for the given time on its corpus.
#
# Usage: scripts/fuzz.sh [--time SECONDS] [--jobs N] [target...]
#   --time    seconds per target (default 10; CI runs a few seconds each, a long run an hour)
#   --jobs    fuzzing processes per target (default 1; more run libFuzzer's fork mode)
#   target    names without "fuzz_" (default: all), e.g. note_body mbdb
#
# What a run finds stays in build-fuzz/corpus/<target>/ and is used by the next run. An
# input that fails is written to build-fuzz/crashes/<target>/ and the script ends with 1;
# replay one with: build-fuzz/bin/fuzz_<target> <file>
# Run scripts/test.sh first on a new machine (it installs the packages, clang included).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds=10
jobs=1
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --time) seconds="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done

out="$root/build-fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV_FUZZ=ON >/dev/null
cmake --build "$out" --parallel "$(nproc)"
# The seed generator uses the test fixtures: it is a tool of the ordinary build (build/),
# configured here when that build does not exist yet.
[ -f "$root/build/CMakeCache.txt" ] || cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" --parallel "$(nproc)" --target fuzz_seeds

# Whatever a reader or the generator writes stays in the build folder.
export HOME="$out/home" XDG_RUNTIME_DIR="$out/runtime"
mkdir -p "$HOME" && mkdir -p -m 700 "$XDG_RUNTIME_DIR"

QT_QPA_PLATFORM=offscreen "$root/build/bin/fuzz_seeds" "$out/seeds"

if [ ${#targets[@]} -eq 0 ]; then
  for exe in "$out"/bin/fuzz_*; do
    name="$(basename "$exe")"
    [ "$name" = fuzz_seeds ] || targets+=("${name#fuzz_}")
  done
fi

export ASAN_OPTIONS="abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
failed=()
for t in "${targets[@]}"; do
  exe="$out/bin/fuzz_$t"
  [ -x "$exe" ] || { echo "no fuzz target $t" >&2; exit 2; }
  mkdir -p "$out/corpus/$t" "$out/crashes/$t" "$out/logs"
  seeds=()
  [ -d "$out/seeds/$t" ] && seeds=("$out/seeds/$t")
  log="$out/logs/$t.log"
  parallel=()
  [ "$jobs" -gt 1 ] && parallel=(-fork="$jobs")
  echo "== fuzz_$t: ${seconds}s"
  # A single input over a minute or 2 GB is a fault too (a hang, a reader that never stops;
  # the minute leaves room for a busy machine).
  if "$exe" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 "${parallel[@]}" \
       -print_final_stats=1 -artifact_prefix="$out/crashes/$t/" \
       "$out/corpus/$t" "${seeds[@]}" >"$log" 2>&1; then
    grep -E '^(Done|stat::number_of_executed_units|stat::new_units_added)' "$log" | tr '\n' ' ' || true
    echo
  else
    failed+=("$t")
    tail -n 60 "$log"
    ls -1 "$out/crashes/$t"
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets that failed: ${failed[*]} (inputs in $out/crashes/)" >&2
  exit 1
fi
