#!/usr/bin/env bash
# Runs a command inside a private network namespace with its own D-Bus system
# bus and its own avahi-daemon, which only sees the namespace's loopback:
# nothing reaches the real network, and neither a system avahi-daemon nor a
# second run of this script gets in the way. An Xvfb on a free display number
# of its own serves the tests that post input. Everything started here is stopped again, also on
# failure. A headless sway (scripts/test-compositor.sh) serves the Wayland tests
# through its socket, a headless KDE Plasma (scripts/test-kde.sh) the KWin tests, a
# headless GNOME (scripts/test-gnome.sh) the GNOME ones, and an X desktop with a window
# manager and a tray host (scripts/test-desktop.sh) the tests of the desktop face.
set -euo pipefail
scripts=$(cd "$(dirname "$0")" && pwd)
source "$scripts/test-session-lib.sh"

namespace="quillsway-test-$$"
workdir=$(mktemp -d /tmp/quillsway-services.XXXXXX)
chmod 755 "$workdir"
bus_address="unix:path=$workdir/system_bus_socket"
# In the order they started; stopped in reverse.
pids=()

cleanup() {
  set +e
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    "${sudo[@]}" kill "${pids[i]}" 2>/dev/null
    for _ in $(seq 50); do "${sudo[@]}" kill -0 "${pids[i]}" 2>/dev/null || break; sleep 0.1; done
  done
  "${sudo[@]}" ip netns delete "$namespace" 2>/dev/null
  "${sudo[@]}" rm -rf "$workdir"
}
trap cleanup EXIT

# Starts COMMAND in the background with its output in $workdir/NAME.log and polls `check` (a
# function) for up to 10 s while it lives; a service that does not come up ends the run with
# its log.
start_service() {
  local name=$1 check=$2 log="$workdir/$1.log"
  shift 2
  "$@" >"$log" 2>&1 &
  local pid=$!
  pids+=("$pid")
  for _ in $(seq 100); do
    "$check" && return 0
    "${sudo[@]}" kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "with-test-services: $name did not start:" >&2
  cat "$log" >&2
  exit 1
}

cat >"$workdir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>$bus_address</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
cat >"$workdir/avahi-daemon.conf" <<CONF
[server]
use-ipv4=yes
use-ipv6=no
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-workstation=no
publish-hinfo=no
CONF

"${sudo[@]}" ip netns add "$namespace"
"${sudo[@]}" ip -n "$namespace" link set lo up

"${sudo[@]}" dbus-daemon --config-file="$workdir/bus.conf" --fork --print-pid >"$workdir/dbus.pid"
pids+=("$(head -n1 "$workdir/dbus.pid")")

# The daemon's pid file and socket live in a folder of its own (a private
# mount), so it never meets another avahi-daemon's.
avahi_ready() {
  dbus-send --bus="$bus_address" --print-reply --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Avahi 2>/dev/null | grep -q 'boolean true'
}
start_service avahi-daemon avahi_ready \
  "${sudo[@]}" env DBUS_SYSTEM_BUS_ADDRESS="$bus_address" ip netns exec "$namespace" \
  unshare --mount sh -c 'mkdir -p /run/avahi-daemon && mount -t tmpfs tmpfs /run/avahi-daemon &&
    exec avahi-daemon --no-chroot --no-drop-root -f "$1"' sh "$workdir/avahi-daemon.conf"

# Xvfb picks a free display number itself and writes it once it accepts clients.
# It runs inside the namespace: -displayfd takes no lock file, so an Xvfb a test
# starts there must find the number taken by this one's socket in the
# namespace's own abstract socket space, or it would take the number and its
# socket path too. Clients there find this one by that abstract socket even
# when another run's Xvfb replaces the path in /tmp/.X11-unix.
xvfb_ready() {
  [[ -s "$workdir/display" ]] &&
    "${sudo[@]}" ip netns exec "$namespace" xdpyinfo -display ":$(head -n1 "$workdir/display")" >/dev/null 2>&1
}
start_service Xvfb xvfb_ready "${sudo[@]}" ip netns exec "$namespace" sh -c \
  'exec Xvfb -displayfd 3 -screen 0 3840x1080x24 -nolisten tcp -noreset 3>"$1"' sh "$workdir/display"
display=":$(head -n1 "$workdir/display")"

# Without sway the Wayland tests skip, or fail under CI.
wayland=()
if command -v sway >/dev/null; then
  # Ready once both of its outputs are there.
  sway_ready() {
    local ipc
    ipc=$("${sudo[@]}" sh -c 'ls "$1"/sway-ipc.*.sock' sh "$workdir/compositor" 2>/dev/null) || return 1
    [[ $("${sudo[@]}" swaymsg -s "$ipc" -t get_outputs 2>/dev/null | grep -c '"name": "HEADLESS-') == 2 ]]
  }
  start_service sway sway_ready "$scripts/test-compositor.sh" "$workdir/compositor"
  wayland=(QUILLSWAY_TEST_WAYLAND_DISPLAY="$workdir/compositor/wayland-1"
           QUILLSWAY_TEST_COMPOSITOR="$scripts/test-compositor.sh")
fi

# Without kwin_wayland the KDE tests skip, or fail under CI.
kde=()
if command -v kwin_wayland >/dev/null; then
  kde_ready() { "${sudo[@]}" test -e "$workdir/kde/ready"; }
  start_service kwin_wayland kde_ready "$scripts/test-kde.sh" "$workdir/kde"
  kde=(QUILLSWAY_TEST_KDE_DISPLAY="$workdir/kde/wayland-kde"
       QUILLSWAY_TEST_KDE_APPLICATIONS="$workdir/kde/home/.local/share/applications"
       QUILLSWAY_TEST_KDE_BUS="unix:path=$workdir/kde/bus")
fi

# Without mutter the GNOME tests skip, or fail under CI.
gnome=()
if command -v mutter >/dev/null; then
  gnome_ready() { "${sudo[@]}" test -e "$workdir/gnome/ready"; }
  start_service mutter gnome_ready "$scripts/test-gnome.sh" "$workdir/gnome"
  gnome=(QUILLSWAY_TEST_GNOME_DISPLAY="$workdir/gnome/wayland-gnome"
         QUILLSWAY_TEST_GNOME_BUS="unix:path=$workdir/gnome/bus"
         QUILLSWAY_TEST_GNOME_CONSENT="$scripts/test-gnome-consent.sh $workdir/gnome")
fi

# Without openbox and trayer the desktop tests skip, or fail under CI.
desktop=()
if command -v openbox >/dev/null && command -v trayer >/dev/null; then
  desktop_ready() { "${sudo[@]}" test -s "$workdir/desktop/display"; }
  start_service test-desktop desktop_ready \
    "${sudo[@]}" ip netns exec "$namespace" "$scripts/test-desktop.sh" "$workdir/desktop"
  desktop=(QUILLSWAY_TEST_DESKTOP_DISPLAY="$("${sudo[@]}" cat "$workdir/desktop/display")")
fi

"${sudo[@]}" env QUILLSWAY_TEST_AVAHI=1 DISPLAY="$display" QUILLSWAY_TEST_DISPLAY="$display" "${wayland[@]}" "${kde[@]}" "${gnome[@]}" "${desktop[@]}" \
  DBUS_SYSTEM_BUS_ADDRESS="$bus_address" ip netns exec "$namespace" "$@"
