#!/usr/bin/env bash
# The end-to-end latency: builds the normal preset and runs latency_e2e inside
# scripts/with-test-services.sh (root, or sudo), which gives it an Xvfb, a headless sway and a
# headless Plasma of its own and a private network namespace: the computer side it starts
# publishes nothing on the real network, and no desktop's pointer is driven. Arguments go to the program (the number
# of events per figure, default 1000).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target latency_e2e
scripts/with-test-services.sh build/default/bench/latency_e2e "$@"
