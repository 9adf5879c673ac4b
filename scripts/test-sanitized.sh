#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/ and
# runs every test there (headless): a read out of bounds, a use after free or undefined
# behaviour ends the test with a report instead of passing by luck.
# Run scripts/test.sh first on a new machine (it installs the packages).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# Leaks are not checked: the libraries' own start-up allocations (Qt, fontconfig, the
# browser engine) are never freed and would bury the program's reports. Nor is the size
# passed to delete: the browser engine's own library (not built here) mismatches it.
export ASAN_OPTIONS="detect_leaks=0:new_delete_type_mismatch=0:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Built by clang, which compiles this tree in about half the time gcc takes with the
# sanitizers. A folder configured for another compiler is configured afresh (CMake, told
# of a new compiler, would drop the options below with its cache). Benchmarks and test
# tools are not built here: the suite does not run them. ZV_TEST_SUITES and ZV_PCH: as in
# scripts/test.sh.
cache="$root/build-asan/CMakeCache.txt"
if [ -f "$cache" ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++$' "$cache"; then
  rm -rf "$cache" "$root/build-asan/CMakeFiles"
fi
CC=clang CXX=clang++ bash "$root/scripts/build.sh" build-asan \
  -DZV_SANITIZE=ON -DZV_BUILD_TOOLS=OFF -DZV_TEST_SUITES="${ZV_TEST_SUITES:-OFF}" -DZV_PCH="${ZV_PCH:-OFF}"
cd "$root/build-asan"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel "$(nproc)" "$@"
