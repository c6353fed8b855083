#!/usr/bin/env bash
# Answers the dialog the GNOME portal of scripts/test-gnome.sh shows when a program asks to
# drive the desktop, through the accessibility bus, as a person would: ANSWER is `allow`
# (every monitor chosen, "Allow remote interaction" switched on, Share), `switch-off` (Share
# with the switch left off, as it comes) or `cancel`. Waits up to 60 s for the dialog and,
# once answered, until it is gone; exits 1 when it does not come or go, or the switch does not
# read back as asked.
set -euo pipefail
source "$(dirname "$0")/test-session-lib.sh"
folder=$1
answer=$2

# The accessibility bus admits only the session's own user.
exec_as_session_user "$folder" "$folder" -- DBUS_SESSION_BUS_ADDRESS="unix:path=$folder/bus" \
  /usr/bin/python3 -W ignore - "$answer" <<'PYTHON'
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib

answer = sys.argv[1]
SWITCH = "Allow remote interaction"


def descendants(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    for i in range(node.get_child_count()):
        yield from descendants(node.get_child_at_index(i), depth + 1)


def dialog():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is None or app.get_name() != "xdg-desktop-portal-gnome":
                continue
            nodes = list(descendants(app))
            if any(n.get_role() == Atspi.Role.PUSH_BUTTON and "Share" in (n.get_name() or "") for n in nodes):
                return nodes
        except GLib.Error:
            # A dialog that closes meanwhile is no dialog to answer.
            continue
    return None


def wait_for(condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    return None


def button(nodes, label):
    return next(n for n in nodes if n.get_role() == Atspi.Role.PUSH_BUTTON and label in (n.get_name() or ""))


nodes = wait_for(dialog, 60)
if nodes is None:
    sys.exit("test-gnome-consent: no portal dialog came")

def press(label):
    """Presses the dialog's button and waits until the dialog is gone, so that the next answer
    never finds this dialog, closing, in place of its own."""
    button(nodes, label).get_action_iface().do_action(0)
    if not wait_for(lambda: dialog() is None, 60):
        sys.exit("test-gnome-consent: the dialog stayed open after " + label)
    sys.exit(0)


if answer == "cancel":
    press("Cancel")

# Every monitor: the lists other than the one holding the switch list the monitors.
for node in nodes:
    if node.get_role() != Atspi.Role.LIST or node.get_selection_iface() is None:
        continue
    rows = [node.get_child_at_index(i) for i in range(node.get_child_count())]
    if any((row.get_name() or "") == SWITCH for row in rows):
        continue
    for i in range(len(rows)):
        node.get_selection_iface().select_child(i)

switch = next(n for n in nodes if n.get_role() == Atspi.Role.CHECK_BOX and n.get_name() == SWITCH)
want_on = answer == "allow"
if switch.get_state_set().contains(Atspi.StateType.CHECKED) != want_on:
    switch.get_action_iface().do_action(0)
if not wait_for(lambda: switch.get_state_set().contains(Atspi.StateType.CHECKED) == want_on, 5):
    sys.exit("test-gnome-consent: the switch did not read back as asked")
press("Share")
PYTHON
