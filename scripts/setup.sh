#!/usr/bin/env bash
# Installs the Debian packages that building and testing need; does nothing when all are present.
set -euo pipefail

packages=(
  build-essential cmake pkg-config clang clang-format libclang-rt-14-dev ccache
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libasio-dev libssl-dev openssl rapidjson-dev liburiparser-dev libqrencode-dev
  libavahi-client-dev avahi-daemon avahi-utils dbus-daemon iproute2
  libx11-dev libx11-xcb-dev libxtst-dev libxrandr-dev xvfb x11-utils x11-xserver-utils
  libwayland-dev wayland-protocols libxkbcommon-dev sway plasma-wayland-protocols
  libsystemd-dev  # sd-bus, the D-Bus client of the portal input backend
  kwin-wayland mutter  # tests only: a headless KDE Plasma and GNOME
  pipewire-bin dbus-bin xdg-desktop-portal xdg-desktop-portal-gnome  # tests only: GNOME's screen casts and portals
  xdg-desktop-portal-kde qtwayland5  # tests only: Plasma's portal, which reaches kwin through Qt's Wayland platform
  libkf5screen-bin  # tests only: kscreen-doctor, which sets the scale of one of the test Plasma's outputs
  at-spi2-core gir1.2-atspi-2.0 python3-gi  # tests only: the portal's dialog answered through the accessibility bus
  qt6-base-dev qt6-declarative-dev qt6-svg-dev qt6-wayland fonts-dejavu-core
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts qml6-module-qtquick-window
  qml6-module-qtquick-templates qml6-module-qtqml-workerscript
  zbar-tools trayer  # tests only: read the pairing QR code back; a tray host under Xvfb
  openbox xdotool  # tests only: the test desktop's window manager; clicks and window geometry there
  libicu-dev  # tests only: Unicode case mapping to check the pairing code against
  dpkg-dev file lintian desktop-file-utils appstream man-db  # the Debian package and its checks
)

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "setup: installing ${missing[*]}"
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
# Installing must not start services: an avahi-daemon started now would announce
# this machine on the real network. The tests start their own, in a namespace.
policy=/usr/sbin/policy-rc.d
if [[ ! -e "$policy" ]]; then
  printf '#!/bin/sh\nexit 101\n' | "${sudo[@]}" tee "$policy" >/dev/null
  "${sudo[@]}" chmod 755 "$policy"
  trap '"${sudo[@]}" rm -f "$policy"' EXIT
fi
# Waits for another apt (unattended upgrades at boot, a second build) rather than failing.
apt=(apt-get -o DPkg::Lock::Timeout=600)
"${sudo[@]}" "${apt[@]}" update -q
"${sudo[@]}" "${apt[@]}" install -y -q --no-install-recommends "${missing[@]}"
