#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, runs every test in a
# normal and a sanitizer build, then gives each fuzz target a short smoke run.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
jobs=$(nproc)
fuzz_seconds=${QUILLSWAY_FUZZ_SECONDS:-15}

for preset in default asan; do
  echo "== build: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== tests: $preset"
  scripts/with-test-services.sh ctest --preset "$preset" -j "$jobs" --timeout 300
done

echo "== fuzz smoke: ${fuzz_seconds}s per target"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
scripts/fuzz.sh "$fuzz_seconds"
