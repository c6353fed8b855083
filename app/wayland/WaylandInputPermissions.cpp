#include "wayland/WaylandInputPermissions.hpp"

#include "wayland/WaylandConnection.hpp"

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace quillsway {

InputPermissions checkWaylandInputPermissions(const std::string& displayName) {
    // Polled every two seconds: the globals are all it needs.
    const auto connection = WaylandConnection::open(displayName, WaylandConnection::Scope::globals);
    if (!connection) return {};
    return {true, connection->advertises(zwlr_virtual_pointer_manager_v1_interface.name) &&
                      connection->advertises(zwp_virtual_keyboard_manager_v1_interface.name)};
}

} // namespace quillsway
