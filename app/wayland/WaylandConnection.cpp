/*
 * Wraps one Wayland display connection: `open` connects, listens to the registry and round-trips
 * once to collect the advertised globals, and in the outputs scope also binds each wl_output and
 * asks xdg-output for its logical frame before a second round trip. Listener callbacks write
 * straight into heap-held `Output` records, which `displays` and `layoutBounds` turn into logical
 * rectangles. `readIncoming` handles events without blocking for an outer event loop, while
 * `settle` waits for a sync answer up to a deadline. Any libwayland failure sets the lost flag,
 * after which both return false.
 */
#include "wayland/WaylandConnection.hpp"

#include "xdg-output-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <tuple>

namespace quillsway {

// State of one wl_output, gathered from wl_output and xdg-output events; listeners hold its
// address, so it lives behind a unique_ptr.
struct WaylandConnection::Output {
    std::uint32_t globalName = 0;
    wl_output* output = nullptr;
    zxdg_output_v1* described = nullptr;
    std::string name;
    std::string description;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t modeWidth = 0;
    std::int32_t modeHeight = 0;
    std::int32_t scale = 1;
    // Set by either xdg-output logical event; from then on xdg-output's position and size win over
    // wl_output's.
    bool hasLogicalFrame = false;
};

namespace {

// Connector names ("DP-1", "HEADLESS-2") stay with an output while it is plugged in and
// across our connections, so an id made from one is stable; FNV-1a, never 0.
std::uint32_t idFor(const std::string& key) {
    std::uint32_t hash = 2166136261u;
    for (const unsigned char c : key) hash = (hash ^ c) * 16777619u;
    // 0 is turned into 1, so no id is ever 0.
    return hash == 0 ? 1 : hash;
}

// Casts listener user data back to the object it was registered with; the caller must name that
// same type.
template <typename T>
T& self(void* data) {
    return *static_cast<T*>(data);
}

const wl_output_listener outputListener = {
    .geometry =
        [](void* data, wl_output*, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t, std::int32_t,
           const char*, const char*, std::int32_t) {
            auto& output = self<WaylandConnection::Output>(data);
            // wl_output geometry may arrive again later, and it must not overwrite a logical
            // position already given by xdg-output.
            if (output.hasLogicalFrame) return;
            output.x = x;
            output.y = y;
        },
    .mode =
        [](void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height, std::int32_t) {
            // Only the current mode counts; the other modes the output lists are ignored.
            if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
            self<WaylandConnection::Output>(data).modeWidth = width;
            self<WaylandConnection::Output>(data).modeHeight = height;
        },
    .done = [](void*, wl_output*) {},
    .scale = [](void* data, wl_output*,
                std::int32_t factor) { self<WaylandConnection::Output>(data).scale = std::max(factor, 1); },
    .name = [](void* data, wl_output*, const char* name) { self<WaylandConnection::Output>(data).name = name; },
    .description = [](void* data, wl_output*,
                      const char* description) { self<WaylandConnection::Output>(data).description = description; },
};

const zxdg_output_v1_listener describedOutputListener = {
    .logical_position =
        [](void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
            auto& output = self<WaylandConnection::Output>(data);
            output.x = x;
            output.y = y;
            output.hasLogicalFrame = true;
        },
    .logical_size =
        [](void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) {
            auto& output = self<WaylandConnection::Output>(data);
            output.width = width;
            output.height = height;
            output.hasLogicalFrame = true;
        },
    .done = [](void*, zxdg_output_v1*) {},
    .name = [](void* data, zxdg_output_v1*, const char* name) { self<WaylandConnection::Output>(data).name = name; },
    .description = [](void* data, zxdg_output_v1*,
                      const char* description) { self<WaylandConnection::Output>(data).description = description; },
};

// Forwards to static members so the handlers can reach the connection's private state.
const wl_registry_listener registryListener = {
    .global = [](void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                 std::uint32_t version) { WaylandConnection::onGlobal(data, registry, name, interface, version); },
    .global_remove = [](void* data, wl_registry* registry,
                        std::uint32_t name) { WaylandConnection::onGlobalRemoved(data, registry, name); },
};

// The xdg-output object goes first since it was made from this wl_output; release also tells the
// compositor, while older versions can only destroy the local proxy.
void destroy(WaylandConnection::Output& output) {
    if (output.described != nullptr) zxdg_output_v1_destroy(output.described);
    if (wl_output_get_version(output.output) >= WL_OUTPUT_RELEASE_SINCE_VERSION) {
        wl_output_release(output.output);
    } else {
        wl_output_destroy(output.output);
    }
}

} // namespace

std::unique_ptr<WaylandConnection> WaylandConnection::open(const std::string& displayName, Scope scope) {
    // An empty name passes null, letting libwayland choose its default display.
    wl_display* display = wl_display_connect(displayName.empty() ? nullptr : displayName.c_str());
    if (display == nullptr) return nullptr;
    std::unique_ptr<WaylandConnection> connection(new WaylandConnection(display, scope));
    connection->registry_ = wl_display_get_registry(display);
    wl_registry_add_listener(connection->registry_, &registryListener, connection.get());
    // The first round trip announces the globals, the second the outputs' descriptions.
    if (!connection->roundtrip()) return nullptr;
    // In the globals scope no outputs were bound (`onGlobal` adds them only for outputs) and
    // xdg-output is never bound.
    if (scope == Scope::globals) return connection;
    connection->outputManager_ =
        static_cast<zxdg_output_manager_v1*>(connection->bind(zxdg_output_manager_v1_interface, 3));
    // Outputs bound during the first round trip came before the manager existed, so they are
    // described here; later ones are described in `addOutput`.
    for (const auto& output : connection->outputs_) connection->describeOutput(*output);
    if (!connection->roundtrip()) return nullptr;
    return connection;
}

WaylandConnection::WaylandConnection(wl_display* display, Scope scope) : display_(display), scope_(scope) {}

WaylandConnection::~WaylandConnection() {
    for (const auto& output : outputs_) destroy(*output);
    if (outputManager_ != nullptr) zxdg_output_manager_v1_destroy(outputManager_);
    if (registry_ != nullptr) wl_registry_destroy(registry_);
    wl_display_disconnect(display_);
}

int WaylandConnection::fileDescriptor() const { return wl_display_get_fd(display_); }

bool WaylandConnection::advertises(const std::string& interfaceName) const {
    return std::any_of(globals_.begin(), globals_.end(),
                       [&](const Global& global) { return global.interface == interfaceName; });
}

void* WaylandConnection::bind(const wl_interface& interface, std::uint32_t version) {
    for (const auto& global : globals_) {
        if (global.interface != interface.name) continue;
        // The first matching global is used, at the lower of the asked and advertised versions, so
        // callers must check the version they got.
        return wl_registry_bind(registry_, global.name, &interface, std::min(version, global.version));
    }
    return nullptr;
}

std::vector<DisplayInfo> WaylandConnection::displays() const {
    std::vector<DisplayInfo> displays;
    for (const auto& output : outputs_) {
        const auto frame = logicalFrame(*output);
        if (!frame) continue;
        DisplayInfo display;
        // The registry name stands in when no connector name arrived; it is not stable across
        // connections.
        display.id = idFor(output->name.empty() ? std::to_string(output->globalName) : output->name);
        display.name = !output->description.empty() ? output->description : output->name;
        display.frame = *frame;
        display.scale = output->scale;
        displays.push_back(std::move(display));
    }
    // Sorted by x, then y, so the leftmost output becomes main: outputs at (1920,0) and (0,0) come
    // out as (0,0) first.
    std::sort(displays.begin(), displays.end(), [](const DisplayInfo& a, const DisplayInfo& b) {
        return std::tie(a.frame.x, a.frame.y) < std::tie(b.frame.x, b.frame.y);
    });
    for (std::size_t i = 0; i < displays.size(); ++i) {
        auto& display = displays[i];
        // A clashing id is raised by one until no earlier entry has it, wrapping UINT32_MAX to 1:
        // two outputs hashing to 5 become 5 and 6 in sorted order.
        while (std::any_of(displays.begin(), displays.begin() + i,
                           [&](const DisplayInfo& earlier) { return earlier.id == display.id; })) {
            display.id = display.id == UINT32_MAX ? 1 : display.id + 1;
        }
        // The fallback name uses the 1-based sorted position.
        if (display.name.empty()) display.name = "Display " + std::to_string(i + 1);
        display.isMain = i == 0;
    }
    return displays;
}

std::optional<Rect> WaylandConnection::layoutBounds() const {
    std::optional<Rect> bounds;
    for (const auto& output : outputs_) {
        const auto frame = logicalFrame(*output);
        // Union of every usable frame; nullopt when none has one.
        if (frame) bounds = bounds ? bounds->united(*frame) : *frame;
    }
    return bounds;
}

std::optional<Rect> WaylandConnection::logicalFrame(const Output& output) const {
    // An output announced a moment ago counts once its logical frame has arrived; without
    // xdg-output the logical size is the mode's at the output's scale.
    if (outputManager_ != nullptr && !output.hasLogicalFrame) return std::nullopt;
    // Example: a 3840×2160 mode at scale 2 gives a 1920×1080 logical size, placed at wl_output's
    // geometry position.
    const double width = output.hasLogicalFrame ? output.width : double(output.modeWidth) / output.scale;
    const double height = output.hasLogicalFrame ? output.height : double(output.modeHeight) / output.scale;
    // A size still zero, for example before any current mode arrived, leaves the output out.
    if (width <= 0 || height <= 0) return std::nullopt;
    return Rect{double(output.x), double(output.y), width, height};
}

bool WaylandConnection::readIncoming() {
    if (lost_) return false;
    // Preparing fails while events wait in the queue, so those are dispatched first; each
    // successful prepare must end in a read or a cancel.
    while (wl_display_prepare_read(display_) != 0) {
        if (wl_display_dispatch_pending(display_) < 0) return markLost();
    }
    pollfd readable{fileDescriptor(), POLLIN, 0};
    // A zero timeout keeps this from blocking; when nothing is readable the prepared read is
    // cancelled.
    if (::poll(&readable, 1, 0) > 0) {
        if (wl_display_read_events(display_) < 0) return markLost();
    } else {
        wl_display_cancel_read(display_);
    }
    if (wl_display_dispatch_pending(display_) < 0) return markLost();
    // Handling may have asked for more, such as a new output's logical frame.
    if (wl_display_flush(display_) < 0 && errno != EAGAIN) return markLost();
    return true;
}

bool WaylandConnection::settle(std::chrono::milliseconds limit) {
    if (lost_) return false;
    bool handled = false;
    // The sync callback's done arrives only after the compositor has handled every earlier
    // request, and the listener sets the bool passed as its data.
    static constexpr wl_callback_listener answered{
        .done = [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; },
    };
    wl_callback* sync = wl_display_sync(display_);
    wl_callback_add_listener(sync, &answered, &handled);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Events already waiting are handled before each wait; the loop ends on the answer, a lost
    // connection, the deadline, or a poll error other than EINTR.
    while (readIncoming() && !handled) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd readable{fileDescriptor(), POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    }
    // Destroyed even when unanswered, so no late done event can write to `handled` after it goes
    // out of scope.
    wl_callback_destroy(sync);
    return handled;
}

// Also catches a protocol error libwayland has recorded before any read here failed.
bool WaylandConnection::isLost() const { return lost_ || wl_display_get_error(display_) != 0; }

// `markLost` returns false, so a failed round trip both sets the lost flag and returns false.
bool WaylandConnection::roundtrip() { return wl_display_roundtrip(display_) >= 0 || markLost(); }

bool WaylandConnection::markLost() {
    lost_ = true;
    return false;
}

void WaylandConnection::addOutput(std::uint32_t globalName, std::uint32_t version) {
    auto output = std::make_unique<Output>();
    output->globalName = globalName;
    output->output =
        static_cast<wl_output*>(wl_registry_bind(registry_, globalName, &wl_output_interface, std::min(version, 4u)));
    // The listener data is the heap record, whose address stays put when `outputs_` grows.
    wl_output_add_listener(output->output, &outputListener, output.get());
    if (outputManager_ != nullptr) describeOutput(*output);
    outputs_.push_back(std::move(output));
}

void WaylandConnection::describeOutput(Output& output) {
    // Nothing happens without a manager, or for an output already described.
    if (outputManager_ == nullptr || output.described != nullptr) return;
    output.described = zxdg_output_manager_v1_get_xdg_output(outputManager_, output.output);
    zxdg_output_v1_add_listener(output.described, &describedOutputListener, &output);
}

void WaylandConnection::onGlobal(void* data, wl_registry*, std::uint32_t name, const char* interface,
                                 std::uint32_t version) {
    auto& connection = self<WaylandConnection>(data);
    // Every global is recorded in both scopes, so `bind` and `advertises` work either way.
    connection.globals_.push_back(Global{name, interface, version});
    if (connection.scope_ == Scope::outputs && std::strcmp(interface, wl_output_interface.name) == 0) {
        connection.addOutput(name, version);
    }
}

void WaylandConnection::onGlobalRemoved(void* data, wl_registry*, std::uint32_t name) {
    auto& connection = self<WaylandConnection>(data);
    std::erase_if(connection.globals_, [name](const Global& global) { return global.name == name; });
    // A removed output has its proxies destroyed before its record is freed.
    std::erase_if(connection.outputs_, [name](const std::unique_ptr<Output>& output) {
        if (output->globalName != name) return false;
        destroy(*output);
        return true;
    });
}

} // namespace quillsway
