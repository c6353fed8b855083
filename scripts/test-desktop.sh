#!/usr/bin/env bash
# Runs an X desktop for the tests of the desktop face in FOLDER, which it creates: an Xvfb
# of 3840x2160 (room for the panel at scale 2), openbox as its EWMH window manager and
# trayer as its tray host, one icon high at the top right. Writes FOLDER/display once all
# three are up; stopping the script's pid stops all three. Run it where its clients run
# (inside the test namespace): Xvfb there is found by its abstract socket.
set -euo pipefail
source "$(dirname "$0")/test-session-lib.sh"
folder=$1
private_folder "$folder"

pids=()
stop() {
  trap - EXIT TERM INT
  [[ ${#pids[@]} -eq 0 ]] || kill "${pids[@]}" 2>/dev/null || true
  wait
}
trap stop EXIT
trap 'exit 0' TERM INT

Xvfb -displayfd 3 -screen 0 3840x2160x24 -nolisten tcp -noreset 3>"$folder/number" &
pids+=($!)
poll 100 test -s "$folder/number" || true
export DISPLAY=":$(head -n1 "$folder/number")"
xdpyinfo >/dev/null

# Their own home, so no person's configuration changes what the tests see.
export HOME="$folder" XDG_CONFIG_HOME="$folder/config" XDG_CACHE_HOME="$folder/cache"
openbox --sm-disable &
pids+=($!)
trayer --edge top --align right --widthtype pixel --width 120 --height 24 --SetDockType true --SetPartialStrut true &
pids+=($!)

wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
tray_ready() { [[ -n $(xdotool search --classname '^trayer$' 2>/dev/null) ]]; }
desktop_ready() { wm_ready && tray_ready; }
poll 100 desktop_ready
echo "$DISPLAY" >"$folder/display"
wait
