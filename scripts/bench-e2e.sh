#!/usr/bin/env bash
# The end-to-end latency: builds the normal preset, starts an Xvfb of its own on a
# free display number (no TCP, so nothing reaches the network), runs
# build/default/bench/latency_e2e against it and stops the Xvfb again, also on
# failure. Arguments go to the program (the number of events per figure, default 1000).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target latency_e2e

workdir=$(mktemp -d /tmp/quillsway-bench-e2e.XXXXXX)
xvfb_pid=""
cleanup() {
  set +e
  if [[ -n "$xvfb_pid" ]]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  rm -rf "$workdir"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 3840x1080x24 -nolisten tcp -noreset 3>"$workdir/display" >"$workdir/xvfb.log" 2>&1 &
xvfb_pid=$!
display=""
for _ in $(seq 100); do
  if [[ -s "$workdir/display" ]]; then
    display=":$(head -n1 "$workdir/display")"
    xdpyinfo -display "$display" >/dev/null 2>&1 && break
    display=""
  fi
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
if [[ -z "$display" ]]; then
  echo "bench-e2e: Xvfb did not start:" >&2
  cat "$workdir/xvfb.log" >&2
  exit 1
fi

# The computer side would publish itself through a system avahi-daemon onto the real
# network; a bus address that leads nowhere keeps it to loopback.
DISPLAY="$display" DBUS_SYSTEM_BUS_ADDRESS="unix:path=$workdir/no-bus" build/default/bench/latency_e2e "$@"
