#!/usr/bin/env bash
# Runs a command inside a private network namespace with the services the
# integration tests need: the system D-Bus and an avahi-daemon that only sees
# the namespace's loopback (nothing reaches the real network). Everything
# started here is stopped again, also on failure.
set -euo pipefail

sudo=()
sudo_env=()
if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); sudo_env=(sudo --preserve-env); fi

namespace="quillsway-test-$$"
workdir=$(mktemp -d /tmp/quillsway-services.XXXXXX)
started_dbus=""
avahi_pid=""

cleanup() {
  set +e
  if [[ -n "$avahi_pid" ]]; then
    "${sudo[@]}" kill "$avahi_pid" 2>/dev/null
    for _ in $(seq 50); do "${sudo[@]}" kill -0 "$avahi_pid" 2>/dev/null || break; sleep 0.1; done
  fi
  if [[ -n "$started_dbus" ]]; then
    "${sudo[@]}" kill "$started_dbus" 2>/dev/null
  fi
  "${sudo[@]}" ip netns delete "$namespace" 2>/dev/null
  rm -rf "$workdir"
}
trap cleanup EXIT

"${sudo[@]}" ip netns add "$namespace"
"${sudo[@]}" ip -n "$namespace" link set lo up

if ! dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetId >/dev/null 2>&1; then
  "${sudo[@]}" mkdir -p /run/dbus
  "${sudo[@]}" rm -f /run/dbus/pid
  "${sudo[@]}" dbus-daemon --system --fork --print-pid >"$workdir/dbus.pid"
  started_dbus=$(head -n1 "$workdir/dbus.pid")
fi

if "${sudo[@]}" avahi-daemon --check 2>/dev/null; then
  echo "with-test-services: an avahi-daemon already runs on this machine; stop it first" >&2
  exit 1
fi
cat >"$workdir/avahi-daemon.conf" <<CONF
[server]
use-ipv4=yes
use-ipv6=no
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-workstation=no
publish-hinfo=no
[reflector]
[rlimits]
CONF
"${sudo[@]}" ip netns exec "$namespace" avahi-daemon -D -f "$workdir/avahi-daemon.conf"
for _ in $(seq 100); do
  "${sudo[@]}" avahi-daemon --check 2>/dev/null && break
  sleep 0.1
done
if ! "${sudo[@]}" avahi-daemon --check 2>/dev/null; then
  echo "with-test-services: avahi-daemon did not start" >&2
  exit 1
fi
avahi_pid=$(cat /run/avahi-daemon/pid)

export QUILLSWAY_TEST_AVAHI=1
"${sudo_env[@]}" ip netns exec "$namespace" "$@"
