#!/usr/bin/env bash
# Runs a headless KDE Plasma compositor for the tests in FOLDER, which it creates: kwin_wayland
# with two virtual outputs of 1280x720, Virtual-0 at 0,0 and Virtual-1 at 1280,0. Like sway it
# runs as the compositors' system user with FOLDER as its runtime folder and home, on a
# session bus of its own. It grants its fake input only to programs whose desktop file in
# FOLDER/home/.local/share/applications names them (by path) with
# X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input; a test writes one for itself. Stopping the
# script's pid stops the compositor and its bus.
set -euo pipefail
source "$(dirname "$0")/test-session-lib.sh"
folder=$1

private_folder "$folder"
mkdir -p "$folder/home/.local/share/applications" "$folder/bin"
# The installed binary carries the file capability cap_sys_resource, which a container's
# bounding set may lack: exec then fails. A copy has none; kwin knows itself by that name.
cp /usr/bin/kwin_wayland "$folder/bin/kwin_wayland"
hand_to_session_user "$folder" 711

# kwin grants by the path of the client's program, which it reads from /proc; the tests run
# as root, whose programs' paths another user may not read without CAP_SYS_PTRACE.
run_as_session_user "$folder/home" "$folder" --inh-caps=+sys_ptrace --ambient-caps=+sys_ptrace -- \
  dbus-run-session -- "$folder/bin/kwin_wayland" --virtual --output-count 2 --width 1280 --height 720 \
  --no-lockscreen --no-global-shortcuts --no-kactivities --socket wayland-kde
