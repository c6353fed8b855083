#!/usr/bin/env bash
# Runs a headless GNOME for the tests in FOLDER, which it creates: mutter with two virtual
# monitors of 1280x720, PipeWire (the screen-cast streams absolute motion is aimed at), and the
# desktop portals, which the session bus starts when first asked. Like sway it runs as the
# compositors' system user with FOLDER as its runtime folder and home; its socket is
# FOLDER/wayland-gnome and its session bus FOLDER/bus, which admits root too, so that the tests
# reach the portal. FOLDER/ready appears once the portals can be started. Stopping the script's
# pid stops the session and its bus. scripts/test-gnome-consent.sh answers the portal's dialog.
set -euo pipefail
source "$(dirname "$0")/test-session-lib.sh"
folder=$1

private_folder "$folder"
# A session bus that starts services from the usual folders, at a path (a network namespace
# does not share abstract sockets), admitting its own user and root.
cat >"$folder/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$folder/bus</listen>
  <standard_session_servicedirs/>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="root"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
hand_to_session_user "$folder" 711

# The portal reads a caller's /proc entry to tell a sandboxed app from a host one; the tests
# run as root, whose entries another user may not read without CAP_SYS_PTRACE. The bus passes
# the ambient capability on to the portals it starts.
run_as_session_user "$folder" "$folder" --inh-caps=+sys_ptrace --ambient-caps=+sys_ptrace -- \
  dbus-run-session --config-file="$folder/bus.conf" -- bash -c '
    set -eu
    pipewire &
    mutter --headless --wayland --no-x11 --wayland-display wayland-gnome \
      --virtual-monitor 1280x720 --virtual-monitor 1280x720 &
    trap "kill $(jobs -p) 2>/dev/null; wait" TERM INT
    while [ ! -S "$XDG_RUNTIME_DIR/wayland-gnome" ]; do sleep 0.05; done
    # The portals start on demand with this environment: they choose the GNOME backend by
    # the desktop, and its dialogs open on the compositor.
    dbus-update-activation-environment WAYLAND_DISPLAY=wayland-gnome XDG_CURRENT_DESKTOP=GNOME \
      XDG_SESSION_TYPE=wayland
    touch "$XDG_RUNTIME_DIR/ready"
    wait'
