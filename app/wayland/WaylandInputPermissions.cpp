#include "wayland/WaylandInputPermissions.hpp"

#include "wayland/WaylandConnection.hpp"

#include "fake-input-client-protocol.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace quillsway {

InputPermissions checkWaylandInputPermissions(const std::string& displayName, WaylandInputProtocol protocol) {
    // Polled every two seconds: the globals are all it needs.
    const auto connection = WaylandConnection::open(displayName, WaylandConnection::Scope::globals);
    if (!connection) return {};
    switch (protocol) {
    case WaylandInputProtocol::wlroots:
        return {true, connection->advertises(zwlr_virtual_pointer_manager_v1_interface.name) &&
                          connection->advertises(zwp_virtual_keyboard_manager_v1_interface.name)};
    case WaylandInputProtocol::kwinFakeInput:
        return {true, connection->advertises(org_kde_kwin_fake_input_interface.name)};
    }
    return {true, false};
}

bool isPlasmaCompositor(const std::string& displayName) {
    const auto connection = WaylandConnection::open(displayName, WaylandConnection::Scope::globals);
    return connection && connection->advertises("org_kde_plasma_shell");
}

} // namespace quillsway
