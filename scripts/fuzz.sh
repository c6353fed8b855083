#!/usr/bin/env bash
# Runs every libFuzzer target for the given number of seconds (default 60), as many at once as
# there are cores (QUILLSWAY_FUZZ_JOBS to change). Build them first: cmake --preset fuzz &&
# cmake --build --preset fuzz
# A target fails when it crashes or when a sanitizer reports anything.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/sanitizers.sh
seconds=${1:-60}
jobs=${QUILLSWAY_FUZZ_JOBS:-$(nproc)}
shopt -s nullglob
targets=(build/fuzz/fuzz/fuzz_*)
[[ ${#targets[@]} -gt 0 ]] || { echo "fuzz: no targets built" >&2; exit 1; }

# Runs one target; its verdict is its exit status.
fuzz_one() {
  local target=$1 name corpus log seeds=()
  name=$(basename "$target")
  corpus="build/fuzz/corpus/$name"
  log="build/fuzz/$name.log"
  mkdir -p "$corpus"
  [[ -d "fuzz/seeds/$name" ]] && seeds=("fuzz/seeds/$name")
  echo "fuzz: $name for ${seconds}s"
  if ! "$target" -max_total_time="$seconds" -print_final_stats=0 -artifact_prefix="build/fuzz/$name-" \
         "$corpus" "${seeds[@]}" 2>"$log" || ! sanitizer_reports "$log" >/dev/null; then
    tail -50 "$log"
    echo "fuzz: $name failed (log: $log)" >&2
    return 1
  fi
}

failed=0
running=0
for target in "${targets[@]}"; do
  if (( running >= jobs )); then
    wait -n || failed=1
    running=$((running - 1))
  fi
  fuzz_one "$target" &
  running=$((running + 1))
done
while (( running > 0 )); do
  wait -n || failed=1
  running=$((running - 1))
done
(( failed == 0 )) || { echo "fuzz: a target failed" >&2; exit 1; }
echo "fuzz: all targets ran clean"
