#!/usr/bin/env bash
# Runs a headless GNOME compositor for the tests in FOLDER, which it creates: mutter with two
# virtual monitors of 1280x720. Like sway it runs as the compositors' system user with FOLDER
# as its runtime folder and home, on a session bus of its own; its socket is
# FOLDER/wayland-gnome. Stopping the script's pid stops the compositor and its bus.
set -euo pipefail
source "$(dirname "$0")/test-session-lib.sh"
folder=$1

private_folder "$folder"
hand_to_session_user "$folder" 700

run_as_session_user "$folder" "$folder" -- \
  dbus-run-session -- mutter --headless --wayland --no-x11 --wayland-display wayland-gnome \
  --virtual-monitor 1280x720 --virtual-monitor 1280x720
