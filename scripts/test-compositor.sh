#!/usr/bin/env bash
# Runs a headless sway for the tests in FOLDER, which it creates: two outputs, HEADLESS-1
# (1920x1080 at 0,0) and HEADLESS-2 (1920x1080 at scale 2, so 960x540 logical, at 1920,0).
# sway refuses to run as root, so it runs as a system user of its own with FOLDER as its
# runtime folder; root reaches the socket FOLDER/wayland-N all the same. The script
# becomes sway, so stopping its pid stops the compositor.
set -euo pipefail
folder=$1
user=quillsway-compositor

sudo=()
if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
if ! id -u "$user" >/dev/null 2>&1; then
  "${sudo[@]}" useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"
fi

mkdir -p "$folder"
cat >"$folder/config" <<CONF
xwayland disable
default_border none
output HEADLESS-1 mode 1920x1080 position 0 0
output HEADLESS-2 mode 1920x1080 position 1920 0 scale 2
CONF
"${sudo[@]}" chown -R "$user:" "$folder"
"${sudo[@]}" chmod 700 "$folder"

exec "${sudo[@]}" setpriv --reuid="$user" --regid="$user" --clear-groups \
  env -i PATH=/usr/bin:/bin HOME="$folder" XDG_RUNTIME_DIR="$folder" \
  WLR_BACKENDS=headless WLR_HEADLESS_OUTPUTS=2 WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  sway -c "$folder/config"
