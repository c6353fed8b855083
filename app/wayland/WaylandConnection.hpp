#pragma once

#include "protocol/DisplayInfo.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct wl_display;
struct wl_interface;
struct wl_registry;
struct zxdg_output_manager_v1;

namespace quillsway {

// One connection to a Wayland compositor: the globals it advertises and its outputs, kept
// current from their events. Used by one thread at a time.
class WaylandConnection {
public:
    // What a connection keeps: the advertised globals alone (one round trip, for a quick
    // look), or the outputs as well.
    enum class Scope { globals, outputs };

    // Null when no compositor answers at `displayName` (WAYLAND_DISPLAY when empty; a path
    // starting with '/' names the socket itself).
    static std::unique_ptr<WaylandConnection> open(const std::string& displayName, Scope scope = Scope::outputs);
    ~WaylandConnection();
    WaylandConnection(const WaylandConnection&) = delete;
    WaylandConnection& operator=(const WaylandConnection&) = delete;

    wl_display* display() const { return display_; }
    int fileDescriptor() const;
    bool advertises(const std::string& interfaceName) const;
    // Binds the first advertised global of the interface at no more than `version`; null when
    // the compositor has none.
    void* bind(const wl_interface& interface, std::uint32_t version);

    // The outputs that have a place in the layout, left to right: a logical frame, the
    // output's integer scale, an id from its connector name, the first one main.
    std::vector<DisplayInfo> displays() const;
    // The union of the displays' frames, without building them; empty when there are none.
    std::optional<Rect> layoutBounds() const;

    // Handles whatever the compositor has sent, without waiting. False once the connection
    // is lost.
    bool readIncoming();
    // Waits, at most `limit`, until the compositor has handled every request sent so far: one
    // that reads a closed connection only later drops what it had not read yet. False when it
    // did not answer in time.
    bool settle(std::chrono::milliseconds limit);
    bool isLost() const;

    // For the protocol listeners.
    struct Output;
    static void onGlobal(void* self, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t version);
    static void onGlobalRemoved(void* self, wl_registry*, std::uint32_t name);

private:
    struct Global {
        std::uint32_t name;
        std::string interface;
        std::uint32_t version;
    };

    WaylandConnection(wl_display* display, Scope scope);
    bool roundtrip();
    void addOutput(std::uint32_t globalName, std::uint32_t version);
    void describeOutput(Output& output);
    bool markLost();
    std::optional<Rect> logicalFrame(const Output& output) const;

    wl_display* display_;
    wl_registry* registry_ = nullptr;
    Scope scope_;
    zxdg_output_manager_v1* outputManager_ = nullptr;
    std::vector<Global> globals_;
    std::vector<std::unique_ptr<Output>> outputs_;
    bool lost_ = false;
};

} // namespace quillsway
