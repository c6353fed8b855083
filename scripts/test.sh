#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds with warnings as errors, runs every test in a
# normal build, packages that build and installs, checks and removes the package, gives each fuzz
# target a short smoke run, then runs every test again in a sanitizer build, which fails on any
# sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/sanitizers.sh

scripts/setup.sh
jobs=$(nproc)
# A compiler cache kept in the user's cache folder: a second run, in this clone or a fresh one
# elsewhere, compiles only what changed. Paths below the clone are hashed as relative ones.
export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
export CCACHE_DIR=${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/quillsway-ccache}
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-6G}
fuzz_seconds=${QUILLSWAY_FUZZ_SECONDS:-15}

build() {
  echo "== build: $1 (at ${SECONDS}s)"
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
}

run_tests() {
  echo "== tests: $1 (at ${SECONDS}s)"
  # The namespace is entered through sudo, which does not pass the environment on.
  scripts/with-test-services.sh env UBSAN_OPTIONS="$UBSAN_OPTIONS" LSAN_OPTIONS="$LSAN_OPTIONS" \
    ctest --preset "$1" -j "$jobs" --timeout 300
}

echo "== format"
git ls-files -z '*.cpp' '*.hpp' | xargs -0 clang-format --dry-run --Werror

build default
run_tests default

echo "== package (at ${SECONDS}s)"
deb=$(scripts/package.sh | tail -n 1)
scripts/check-package.sh "$deb"

build fuzz
echo "== fuzz smoke: ${fuzz_seconds}s per target (at ${SECONDS}s)"
scripts/fuzz.sh "$fuzz_seconds"

build asan
run_tests asan
# Also reports from processes whose exit status no test looks at.
sanitizer_reports build/asan/Testing/Temporary/LastTest.log
