#!/usr/bin/env bash
# Checks a Debian package of Quillsway as a person would meet it: lintian finds no error or warning,
# apt-get installs it, both programs answer from /usr/bin, the desktop face renders, the desktop entries, metainfo and
# user unit pass their own tools' checks, and apt-get removes it again, leaving nothing.
# Run as root (or with sudo); the package must not be installed already.
set -euo pipefail
deb=$(realpath "$1")

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
if dpkg-query -W -f='${Status}' quillsway 2>/dev/null | grep -q "ok installed"; then
  echo "check-package: quillsway is installed already; remove it first" >&2
  exit 1
fi

echo "-- lintian"
lintian --fail-on error,warning "$deb" 2> >(grep -v "running with root privileges" >&2)

echo "-- install"
export DEBIAN_FRONTEND=noninteractive
# Waits for another apt (unattended upgrades at boot, a second build) rather than failing.
apt=(apt-get -o DPkg::Lock::Timeout=600)
trap '"${sudo[@]}" "${apt[@]}" remove -y -q quillsway >/dev/null 2>&1 || true' EXIT
"${sudo[@]}" "${apt[@]}" install -y -q --no-install-recommends "$deb" >/dev/null

echo "-- run"
/usr/bin/quillsway-computer --version
/usr/bin/quillsway-computer --help | grep -F "/usr/share/doc/quillsway/granting-input.md"
/usr/bin/quillsway-pad --help >/dev/null
man -w quillsway-computer quillsway-pad
# The desktop face, which the command becomes where a display is used, renders its views offscreen.
shots=$(mktemp -d)
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$shots" XDG_CONFIG_HOME="$shots/config" XDG_DATA_HOME="$shots/data" \
  QUILLSWAY_SCREENSHOT_DIR="$shots" /usr/bin/quillsway-computer 2>/dev/null
test -s "$shots/menu_idle.png"
rm -rf "$shots"

echo "-- validate"
desktop-file-validate /usr/share/applications/org.quillsway.Computer.desktop \
  /usr/share/applications/org.quillsway.Computer.DesktopFace.desktop
appstreamcli validate --no-net /usr/share/metainfo/org.quillsway.Computer.metainfo.xml
unit=/usr/lib/systemd/user/quillsway-computer.service
if command -v systemd-analyze >/dev/null; then
  # A user manager's checks need a runtime folder, which a CI shell has not.
  runtime=$(mktemp -d)
  XDG_RUNTIME_DIR=$runtime systemd-analyze --user verify "$unit"
  rm -rf "$runtime"
else
  echo "systemd-analyze is not installed: the unit is not verified"
fi

echo "-- remove"
"${sudo[@]}" "${apt[@]}" remove -y -q quillsway >/dev/null
trap - EXIT
left=$(dpkg-query -W -f='${Status}' quillsway 2>/dev/null || true)
if [[ -n "$left" && "$left" != *not-installed* ]] || [[ -e /usr/bin/quillsway-computer ]]; then
  echo "check-package: the package was not removed cleanly ($left)" >&2
  exit 1
fi
echo "package checks passed"
