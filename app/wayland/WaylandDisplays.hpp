#pragma once

#include "protocol/DisplayInfo.hpp"

#include <string>
#include <vector>

namespace quillsway {

// The compositor's outputs at `displayName` (WAYLAND_DISPLAY when empty): frames in the
// logical layout space that virtual pointers move in, names from the output's description
// or connector, ids from the connector name (stable while it stays plugged in, never 0),
// the leftmost output main. Empty when no compositor answers.
std::vector<DisplayInfo> enumerateWaylandDisplays(const std::string& displayName = {});

} // namespace quillsway
