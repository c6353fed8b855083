#pragma once

#include <string>

namespace quillsway {

// The two rights posting input needs, as they are on X11.
struct InputPermissions {
    bool displayReachable = false; // a connection to the display opens
    bool inputExtension = false;   // that display has the XTEST extension

    friend bool operator==(const InputPermissions&, const InputPermissions&) = default;
};

// Checks `displayName` (DISPLAY when empty) on a connection of its own; without DISPLAY,
// as in a Wayland session without Xwayland or on a text console, both are false.
InputPermissions checkInputPermissions(const std::string& displayName = {});

} // namespace quillsway
