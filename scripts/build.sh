#!/usr/bin/env bash
# Configures and builds everything (program, helper, tests, benchmarks).
# Usage: scripts/build.sh [folder [cmake options...]]   (folder: build/ unless given)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
folder="${1:-build}"
shift || true
if [ -f package.json ]; then
  # Node packages of the voice decoder (silk-wasm), pinned by package-lock.json.
  [ -d node_modules ] && [ node_modules -nt package-lock.json ] || npm ci --no-audit --no-fund --loglevel=error
fi
cmake -S . -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$folder" --parallel "$(nproc)"
