#!/usr/bin/env bash
# Runs every libFuzzer target for the given number of seconds (default 60).
# Build them first: cmake --preset fuzz && cmake --build --preset fuzz
# A target fails when it crashes or when a sanitizer reports anything.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/sanitizers.sh
seconds=${1:-60}
shopt -s nullglob
targets=(build/fuzz/fuzz/fuzz_*)
[[ ${#targets[@]} -gt 0 ]] || { echo "fuzz: no targets built" >&2; exit 1; }
for target in "${targets[@]}"; do
  name=$(basename "$target")
  corpus="build/fuzz/corpus/$name"
  log="build/fuzz/$name.log"
  mkdir -p "$corpus"
  seeds=()
  [[ -d "fuzz/seeds/$name" ]] && seeds=("fuzz/seeds/$name")
  echo "fuzz: $name for ${seconds}s"
  if ! "$target" -max_total_time="$seconds" -print_final_stats=0 -artifact_prefix="build/fuzz/$name-" \
         "$corpus" "${seeds[@]}" 2>"$log" || ! sanitizer_reports "$log" >/dev/null; then
    tail -50 "$log"
    echo "fuzz: $name failed (log: $log)" >&2
    exit 1
  fi
done
echo "fuzz: all targets ran clean"
