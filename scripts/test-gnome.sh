#!/usr/bin/env bash
# Runs a headless GNOME for the tests in FOLDER, which it creates: mutter with two virtual
# monitors of different scale side by side (1280x720 at scale 1, left of 1920x1080 at scale 2,
# so 960x540 in the desktop's logical pixels), PipeWire (the screen-cast streams absolute
# motion is aimed at), and the desktop portals, which the session bus starts when first asked.
# Like sway it runs as the compositors' system user with FOLDER as its runtime folder and home;
# its socket is FOLDER/wayland-gnome and its session bus FOLDER/bus, which admits root too, so
# that the tests reach the portal. FOLDER/ready appears once the portals can be started.
# Stopping the script's pid stops the session and its bus. scripts/test-gnome-consent.sh
# answers the portal's dialog.
set -euo pipefail
source "$(dirname "$0")/test-session-lib.sh"
folder=$1

private_folder "$folder"
reachable_session_bus "$folder"
# Fractional layouts let mutter measure its desktop in logical pixels, as a scaled desktop is
# measured on Wayland (a setting GNOME keeps in dconf; a key file here).
mkdir -p "$folder/.config/glib-2.0/settings"
cat >"$folder/.config/glib-2.0/settings/keyfile" <<KEYFILE
[org/gnome/mutter]
experimental-features=['scale-monitor-framebuffer']
KEYFILE
# Lays the monitors out once mutter runs: the second at scale 2, right of the first.
cat >"$folder/monitors.py" <<'PYTHON'
from gi.repository import Gio

config = Gio.DBusProxy.new_for_bus_sync(
    Gio.BusType.SESSION, Gio.DBusProxyFlags.NONE, None, "org.gnome.Mutter.DisplayConfig",
    "/org/gnome/Mutter/DisplayConfig", "org.gnome.Mutter.DisplayConfig", None)
serial, monitors, _, _ = config.GetCurrentState()
(left, left_modes, _), (right, right_modes, _) = monitors[:2]
logical = [(0, 0, 1.0, 0, True, [(left[0], left_modes[0][0], {})]),
           (left_modes[0][1], 0, 2.0, 0, False, [(right[0], right_modes[0][0], {})])]
config.ApplyMonitorsConfig("(uua(iiduba(ssa{sv}))a{sv})", serial, 1, logical, {})
PYTHON
hand_to_session_user "$folder" 711

# The portal reads a caller's /proc entry to tell a sandboxed app from a host one; the tests
# run as root, whose entries another user may not read without CAP_SYS_PTRACE. The bus passes
# the ambient capability on to the portals it starts.
run_as_session_user "$folder" "$folder" --inh-caps=+sys_ptrace --ambient-caps=+sys_ptrace -- \
  dbus-run-session --config-file="$folder/bus.conf" -- bash -c '
    set -eu
    pipewire &
    GSETTINGS_BACKEND=keyfile mutter --headless --wayland --no-x11 --wayland-display wayland-gnome \
      --virtual-monitor 1280x720 --virtual-monitor 1920x1080 &
    trap "kill $(jobs -p) 2>/dev/null; wait" TERM INT
    while [ ! -S "$XDG_RUNTIME_DIR/wayland-gnome" ]; do sleep 0.05; done
    /usr/bin/python3 "$XDG_RUNTIME_DIR/monitors.py"
    # The portals start on demand with this environment: they choose the GNOME backend by
    # the desktop, and its dialogs open on the compositor.
    dbus-update-activation-environment WAYLAND_DISPLAY=wayland-gnome XDG_CURRENT_DESKTOP=GNOME \
      XDG_SESSION_TYPE=wayland
    touch "$XDG_RUNTIME_DIR/ready"
    wait'
