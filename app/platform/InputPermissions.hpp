#pragma once

namespace quillsway {

// The two rights posting input needs; each display server's backend says how it checks them.
struct InputPermissions {
    bool displayReachable = false; // a connection to the display server opens
    bool inputExtension = false;   // it offers a way to post input (XTEST, wlroots virtual input)

    friend bool operator==(const InputPermissions&, const InputPermissions&) = default;
};

} // namespace quillsway
