#!/usr/bin/env bash
# The end-to-end figures: builds the normal preset and runs latency_e2e against X11, sway, KWin's
# fake input and the portals of GNOME and Plasma, then bench_cpu_per_motion
# (QUILLSWAY_CPU_SECONDS, default 30) against all but sway, inside scripts/with-test-services.sh
# (root, or sudo), which gives it an Xvfb, a headless sway, a headless Plasma and a headless GNOME
# of its own (the portal's dialog answered by scripts/test-gnome-consent.sh) and a private network
# namespace: the computer side it starts publishes nothing on the real network, and no desktop's
# pointer is driven. Arguments go to latency_e2e (the number of events per figure, default 1000).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target latency_e2e bench_cpu_per_motion
# The namespace is entered through sudo, which does not pass the environment on.
scripts/with-test-services.sh sh -c 'seconds=$1; shift; build/default/bench/latency_e2e "$@" &&
  for backend in x11 plasma gnome plasma-portal; do echo && build/default/bench/bench_cpu_per_motion "$seconds" "$backend" ||
    exit 1; done' bench-e2e "${QUILLSWAY_CPU_SECONDS:-30}" "$@"
