#!/usr/bin/env bash
# Builds the normal preset and runs every benchmark program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
shopt -s nullglob
for program in build/default/bench/bench_*; do
  echo "== $(basename "$program")"
  "$program" "$@"
done
