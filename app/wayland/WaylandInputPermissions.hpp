#pragma once

#include "platform/InputPermissions.hpp"

#include <string>

namespace quillsway {

// The two rights as they are on a Wayland compositor at `displayName` (WAYLAND_DISPLAY when
// empty), checked on a connection of its own: displayReachable when a connection opens,
// inputExtension when the compositor also advertises both the wlroots virtual pointer and
// the virtual keyboard managers (GNOME and KDE do not).
InputPermissions checkWaylandInputPermissions(const std::string& displayName = {});

} // namespace quillsway
