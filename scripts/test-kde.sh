#!/usr/bin/env bash
# Runs a headless KDE Plasma compositor for the tests in FOLDER, which it creates: kwin_wayland
# with two virtual outputs of 1280x720 pixels, Virtual-0 at 0,0 at scale 2 (so 640x360 in the
# desktop's logical pixels) and Virtual-1 at scale 1 right of it, at 640,0, PipeWire
# (the portal's screen casts), and the desktop portals, which its session bus FOLDER/bus starts
# when first asked. Like sway it runs as the compositors' system user with FOLDER as its
# runtime folder and home. It grants its fake input only to programs whose desktop file in
# FOLDER/home/.local/share/applications names them (by path) with
# X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input; a test writes one for itself. FOLDER/ready
# appears once the outputs are laid out and the portals can be started. Stopping the script's
# pid stops the session and its bus.
set -euo pipefail
source "$(dirname "$0")/test-session-lib.sh"
folder=$1

private_folder "$folder"
mkdir -p "$folder/home/.local/share/applications" "$folder/bin"
# The installed binary carries the file capability cap_sys_resource, which a container's
# bounding set may lack: exec then fails. A copy has none; kwin knows itself by that name.
cp /usr/bin/kwin_wayland "$folder/bin/kwin_wayland"
reachable_session_bus "$folder"
hand_to_session_user "$folder" 711

# kwin grants by the path of the client's program, and the portal tells a sandboxed caller by
# its /proc entry; the tests run as root, whose entries another user may not read without
# CAP_SYS_PTRACE. The bus passes the ambient capability on to the portals it starts.
run_as_session_user "$folder/home" "$folder" --inh-caps=+sys_ptrace --ambient-caps=+sys_ptrace -- \
  dbus-run-session --config-file="$folder/bus.conf" -- bash -c '
    set -eu
    pipewire &
    "$0" --virtual --output-count 2 --width 1280 --height 720 \
      --no-lockscreen --no-global-shortcuts --no-kactivities --socket wayland-kde &
    # Expanded as the shell ends, stopped or failed: each job stops, the compositor too.
    trap "kill \$(jobs -p) 2>/dev/null; wait" EXIT
    trap "exit 0" TERM INT
    while [ ! -S "$XDG_RUNTIME_DIR/wayland-kde" ]; do sleep 0.05; done
    # The portals start on demand with this environment: they choose the KDE backend by the
    # desktop, and Qt reaches the compositor only through its Wayland platform.
    dbus-update-activation-environment WAYLAND_DISPLAY=wayland-kde XDG_CURRENT_DESKTOP=KDE \
      XDG_SESSION_TYPE=wayland QT_QPA_PLATFORM=wayland
    # Plasma keeps a scale per output, which its screen settings set through a helper that the
    # bus starts with the environment above (the tool crashes where it sets one itself).
    export WAYLAND_DISPLAY=wayland-kde QT_QPA_PLATFORM=wayland
    kscreen-doctor output.Virtual-0.scale.2 output.Virtual-1.position.640,0 >/dev/null
    if ! kscreen-doctor -o | grep -q "Geometry: .*640,0 1280x720"; then
      echo "test-kde: the outputs were not laid out" >&2
      exit 1
    fi
    touch "$XDG_RUNTIME_DIR/ready"
    wait' "$folder/bin/kwin_wayland"
