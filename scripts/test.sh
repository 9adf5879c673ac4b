#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through ctest (headless).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
# ZV_TEST_SUITES=ON (CI) makes each test suite one ctest test instead of each case;
# ZV_PCH=ON (CI) precompiles the common headers.
bash "$root/scripts/build.sh" build -DZV_TEST_SUITES="${ZV_TEST_SUITES:-OFF}" -DZV_PCH="${ZV_PCH:-OFF}"
cd "$root/build"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel "$(nproc)" "$@"
