#pragma once

namespace quillsway {

struct InputPermissions {
    bool axTrusted = false;
    bool postEventAccess = false;
};

} // namespace quillsway
