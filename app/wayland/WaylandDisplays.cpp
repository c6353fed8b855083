#include "wayland/WaylandDisplays.hpp"

#include "wayland/WaylandConnection.hpp"

namespace quillsway {

std::vector<DisplayInfo> enumerateWaylandDisplays(const std::string& displayName) {
    const auto connection = WaylandConnection::open(displayName);
    if (!connection) return {};
    return connection->displays();
}

} // namespace quillsway
