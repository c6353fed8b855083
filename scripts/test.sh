#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, runs every test in a
# normal build, gives each fuzz target a short smoke run, then runs every test
# again in a sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
jobs=$(nproc)
fuzz_seconds=${QUILLSWAY_FUZZ_SECONDS:-15}

build() {
  echo "== build: $1 (at ${SECONDS}s)"
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
}

run_tests() {
  echo "== tests: $1 (at ${SECONDS}s)"
  scripts/with-test-services.sh ctest --preset "$1" -j "$jobs" --timeout 300
}

build default
run_tests default

build fuzz
echo "== fuzz smoke: ${fuzz_seconds}s per target (at ${SECONDS}s)"
scripts/fuzz.sh "$fuzz_seconds"

build asan
run_tests asan
