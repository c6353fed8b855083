#!/usr/bin/env bash
# Runs a headless sway for the tests in FOLDER, which it creates: two outputs, HEADLESS-1
# (1920x1080 at 0,0) and HEADLESS-2 (1920x1080 at scale 2, so 960x540 logical, at 1920,0).
# It runs as the compositors' system user with FOLDER as its runtime folder; root reaches the
# socket FOLDER/wayland-N all the same. The script becomes sway, so stopping its pid stops
# the compositor.
set -euo pipefail
source "$(dirname "$0")/test-session-lib.sh"
folder=$1

private_folder "$folder"
cat >"$folder/config" <<CONF
xwayland disable
default_border none
output HEADLESS-1 mode 1920x1080 position 0 0
output HEADLESS-2 mode 1920x1080 position 1920 0 scale 2
CONF
hand_to_session_user "$folder" 700

exec_as_session_user "$folder" "$folder" -- \
  WLR_BACKENDS=headless WLR_HEADLESS_OUTPUTS=2 WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  sway -c "$folder/config"
