#pragma once

#include "platform/InputPermissions.hpp"

#include <string>

namespace quillsway {

// Checks `displayName` (DISPLAY when empty) on a connection of its own: displayReachable when
// it opens, inputExtension when it has XTEST. Without DISPLAY, as in a Wayland session without
// Xwayland or on a text console, both are false.
InputPermissions checkX11InputPermissions(const std::string& displayName = {});

} // namespace quillsway
