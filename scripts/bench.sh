#!/usr/bin/env bash
# Builds the normal preset and runs every benchmark program; the X11 one against the Xvfb of
# scripts/with-test-services.sh (root, or sudo).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
shopt -s nullglob
for program in build/default/bench/bench_*; do
  echo "== $(basename "$program")"
  if [[ $(basename "$program") =~ ^bench_(x11|wayland)_sink$ ]]; then
    # It needs an X server or a compositor of its own, never the desktop's.
    scripts/with-test-services.sh "$program"
  else
    "$program" "$@"
  fi
done
