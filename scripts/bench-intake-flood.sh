#!/usr/bin/env bash
# bench_intake's many-address flood, in a network namespace of its own (root, or sudo) whose
# loopback takes any address of 2001:db8:100::/48 as local, so IPv6 peers can come from one
# /64 or from many; the namespace is deleted afterwards. The tablet's slow path is the
# program's own delaying relay. Needs a built build/default/bench/bench_intake.
set -euo pipefail
cd "$(dirname "$0")/.."
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
namespace="quillsway-intake-$$"
cleanup() { "${sudo[@]}" ip netns delete "$namespace" 2>/dev/null || true; }
trap cleanup EXIT
"${sudo[@]}" ip netns add "$namespace"
inside() { "${sudo[@]}" ip netns exec "$namespace" "$@"; }
inside ip link set lo up
inside ip -6 addr add 2001:db8:100::1/64 dev lo
inside ip -6 route add local 2001:db8:100::/48 dev lo
inside sysctl -qw net.ipv6.ip_nonlocal_bind=1
inside build/default/bench/bench_intake --flood
