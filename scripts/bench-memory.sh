#!/usr/bin/env bash
# The app's memory at idle: RSS and PSS (/proc/PID/smaps_rollup) and threads, headless and on
# the test desktop of scripts/with-test-services.sh (root, or sudo), with the time from start to
# the tray icon and from its click to the panel. Each figure stands beside memory_baseline
# measured in the same run: a bare QCoreApplication, and a bare QApplication with a tray icon and
# a QML window. Arguments: the number of runs (default 3), and another build's program to measure
# in place of this one's (to compare two builds in one sitting).
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ -z ${QUILLSWAY_TEST_DESKTOP_DISPLAY:-} ]]; then
  scripts/setup.sh
  cmake --preset default >/dev/null
  cmake --build --preset default -j "$(nproc)" --target quillsway-computer memory_baseline
  exec scripts/with-test-services.sh "$0" "$@"
fi

runs=${1:-3}
app=${2:-build/default/app/quillsway-computer}
baseline=build/default/bench/memory_baseline
settle=3
work=$(mktemp -d)
pid=
trap '[[ -z $pid ]] || kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT

now_ms() { date +%s%3N; }
# Polls until the command succeeds, at most 60 s.
await() {
  local deadline=$(($(now_ms) + 60000))
  until "$@"; do
    (($(now_ms) < deadline)) || { echo "bench-memory: gave up waiting for: $*" >&2; return 1; }
    sleep 0.02
  done
}
kib() { awk -v key="$1:" '$1 == key { print $2 }' "/proc/$pid/smaps_rollup"; }
# Idle figures of the running process, after it has settled.
figures() {
  sleep "$settle"
  printf '%-28s RSS %6.1f MB  PSS %6.1f MB  threads %3d%s\n' "$1" "$(kib Rss | awk '{ print $1 / 1024 }')" \
    "$(kib Pss | awk '{ print $1 / 1024 }')" "$(awk '/^Threads:/ { print $2 }' "/proc/$pid/status")" "${2:-}"
}
stop() {
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=
}
# A fresh home for each start, so no earlier run's settings or lock count.
home() {
  rm -rf "$work/home" && mkdir -p "$work/home/runtime" && chmod 700 "$work/home/runtime"
  echo "HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data XDG_RUNTIME_DIR=$work/home/runtime"
}

mkfifo "$work/input"
exec 3<>"$work/input"
export DISPLAY=$QUILLSWAY_TEST_DESKTOP_DISPLAY
icon() { xdotool search --onlyvisible --classname "^$1\$" 2>/dev/null | head -n1; }
icon_shown() { [[ -n $(icon "$1") ]]; }
panel_shown() { [[ -n $(xdotool search --onlyvisible --name '^Quillsway$' 2>/dev/null) ]]; }
desktop() {
  local label=$1 class=$2
  shift 2
  local start shown id
  start=$(now_ms)
  "$@" >"$work/out" 2>&1 &
  pid=$!
  await icon_shown "$class"
  shown=$(now_ms)
  figures "$label idle" "  icon after $((shown - start)) ms"
}

for run in $(seq "$runs"); do
  echo "== run $run"
  env $(home) "$baseline" core >"$work/out" 2>&1 &
  pid=$!
  await grep -qs ready "$work/out"
  figures "baseline headless"
  stop
  # Its input stays open and silent, as a terminal's would.
  env $(home) "$app" --headless <"$work/input" >"$work/out" 2>&1 &
  pid=$!
  await grep -qs "Quillsway Computer" "$work/out"
  figures "headless"
  stop

  desktop "baseline desktop" memory_baseline env $(home) "$baseline" desktop
  stop
  desktop "desktop" quillsway-computer env $(home) "$app"
  # A click on the icon drops the panel down.
  start=$(now_ms)
  until panel_shown; do
    eval "$(xdotool getwindowgeometry --shell "$(icon quillsway-computer)")"
    xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
    await_deadline=$(($(now_ms) + 2000))
    while ! panel_shown && (($(now_ms) < await_deadline)); do sleep 0.02; done
  done
  figures "desktop, panel open" "  panel after $(($(now_ms) - start)) ms"
  stop
done
