#pragma once

#include "platform/InputPermissions.hpp"

#include <string>

namespace quillsway {

// The input protocols a compositor may offer: wlroots' virtual pointer and keyboard (sway and
// its kin), or KWin's fake input (KDE Plasma, to programs its desktop file grants).
enum class WaylandInputProtocol { wlroots, kwinFakeInput };

// The two rights as they are on a Wayland compositor at `displayName` (WAYLAND_DISPLAY when
// empty), checked on a connection of its own: displayReachable when a connection opens,
// inputExtension when the compositor also offers this program the protocol's globals.
InputPermissions checkWaylandInputPermissions(const std::string& displayName = {},
                                              WaylandInputProtocol protocol = WaylandInputProtocol::wlroots);

// Whether the compositor at `displayName` is KDE Plasma's, told by a global it shows every
// client, granted or not.
bool isPlasmaCompositor(const std::string& displayName = {});

} // namespace quillsway
