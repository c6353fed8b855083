#include "x11/X11InputPermissions.hpp"

#include "x11/X11Connection.hpp"

#include <X11/Xlib.h>

namespace quillsway {

InputPermissions checkX11InputPermissions(const std::string& displayName) {
    const X11Connection connection(displayName);
    if (!connection.isOpen()) return {};
    int opcode = 0;
    int eventBase = 0;
    int errorBase = 0;
    const bool xtest = XQueryExtension(connection.display(), "XTEST", &opcode, &eventBase, &errorBase);
    return {true, xtest && !connection.isLost()};
}

} // namespace quillsway
