# shellcheck shell=bash
# Shell functions the test-service scripts share; sourced, not run.
# The compositors refuse to run as root, so each runs as a system user of its own with a
# private folder as its runtime folder and home, in an environment of its own.

sudo=()
if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
session_user=quillsway-compositor

# Polls `check` (a command) every 0.1 s, up to TRIES times; false when it never holds.
poll() {
  local tries=$1
  shift
  for _ in $(seq "$tries"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# Creates FOLDER, for its owner only.
private_folder() {
  mkdir -p "$1"
  chmod 700 "$1"
}

# Hands FOLDER to the session user, which it creates once. MODE 711 lets the tests, who run
# as another user, reach the sockets inside.
hand_to_session_user() {
  local folder=$1 mode=$2
  if ! id -u "$session_user" >/dev/null 2>&1; then
    "${sudo[@]}" useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$session_user"
  fi
  "${sudo[@]}" chown -R "$session_user:" "$folder"
  "${sudo[@]}" chmod "$mode" "$folder"
}

# Becomes COMMAND run as the session user with HOME and RUNTIME and nothing else of ours in
# its environment. Options before `--` go to setpriv.
exec_as_session_user() {
  local home=$1 runtime=$2 options=()
  shift 2
  while [[ $1 != -- ]]; do
    options+=("$1")
    shift
  done
  shift
  exec "${sudo[@]}" setpriv --reuid="$session_user" --regid="$session_user" --clear-groups "${options[@]}" \
    env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$runtime" "$@"
}

# Runs COMMAND like exec_as_session_user, in the background, until it ends or the script is
# stopped. It runs as another user, so a stop signals its children (the compositor and its
# session bus) directly; it ends with them.
run_as_session_user() {
  (exec_as_session_user "$@") &
  session=$!
  trap 'stop_session; exit 0' TERM INT
  wait "$session"
}

stop_session() {
  for child in $(pgrep -P "$session"); do "${sudo[@]}" kill "$child" 2>/dev/null || true; done
  wait "$session" || true
}

# Writes FOLDER/bus.conf: a session bus at FOLDER/bus (a network namespace does not share
# abstract sockets) that starts services from the usual folders and admits its own user and
# root, so that the tests, run as root, reach the services it starts.
reachable_session_bus() {
  cat >"$1/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$1/bus</listen>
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
}
