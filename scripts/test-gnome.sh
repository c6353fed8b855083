#!/usr/bin/env bash
# Runs a headless GNOME compositor for the tests in FOLDER, which it creates: mutter with two
# virtual monitors of 1280x720. Like sway it runs as a system user with FOLDER as its runtime
# folder and home, on a session bus of its own; its socket is FOLDER/wayland-gnome. Stopping
# the script's pid stops the compositor and its bus.
set -euo pipefail
folder=$1
user=quillsway-compositor

sudo=()
if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
if ! id -u "$user" >/dev/null 2>&1; then
  "${sudo[@]}" useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"
fi

mkdir -p "$folder"
"${sudo[@]}" chown -R "$user:" "$folder"
"${sudo[@]}" chmod 700 "$folder"

"${sudo[@]}" setpriv --reuid="$user" --regid="$user" --clear-groups \
  env -i PATH=/usr/bin:/bin HOME="$folder" XDG_RUNTIME_DIR="$folder" \
  dbus-run-session -- mutter --headless --wayland --no-x11 --wayland-display wayland-gnome \
  --virtual-monitor 1280x720 --virtual-monitor 1280x720 &
session=$!
# The session's children are the compositor and its bus; the session ends with them.
stop() {
  for child in $(pgrep -P "$session"); do "${sudo[@]}" kill "$child" 2>/dev/null || true; done
  wait "$session" || true
}
trap 'stop; exit 0' TERM INT
wait "$session"
