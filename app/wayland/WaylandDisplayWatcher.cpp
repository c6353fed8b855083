#include "wayland/WaylandDisplayWatcher.hpp"

#include "wayland/WaylandConnection.hpp"

#include <stdexcept>

namespace quillsway {

WaylandDisplayWatcher::WaylandDisplayWatcher(const std::string& displayName)
    : connection_(WaylandConnection::open(displayName)) {
    if (!connection_) throw std::runtime_error("Wayland: no compositor answers at " + displayName);
    displays_ = connection_->displays();
}

WaylandDisplayWatcher::~WaylandDisplayWatcher() = default;

int WaylandDisplayWatcher::fileDescriptor() const { return connection_->fileDescriptor(); }

bool WaylandDisplayWatcher::takeChanges() {
    if (!connection_->readIncoming()) return false;
    auto displays = connection_->displays();
    if (displays == displays_) return false;
    displays_ = std::move(displays);
    return true;
}

bool WaylandDisplayWatcher::isLost() const { return connection_->isLost(); }

} // namespace quillsway
