#pragma once

#include "protocol/DisplayInfo.hpp"

#include <string>
#include <vector>

namespace quillsway {

// The active RandR monitors of `displayName` (DISPLAY when empty), the primary one first
// as the server lists them; empty when the display cannot be reached or answer.
// - id: the atom of the monitor's name, which the server keeps for its lifetime, so an id
//   stays the same while the monitor keeps its name;
// - name: the product name in the EDID of the monitor's first output that has one, else the
//   monitor's name, else "Display N" with its 1-based position;
// - frame: the monitor's rectangle in root-window pixels; a point is a pixel, so scale is 1;
// - isMain: the primary monitor, or the first one when none is primary.
std::vector<DisplayInfo> enumerateDisplays(const std::string& displayName = {});

} // namespace quillsway
