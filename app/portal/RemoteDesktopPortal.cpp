#include "portal/RemoteDesktopPortal.hpp"

#include "support/Log.hpp"
#include "wayland/WaylandDisplays.hpp"

#include <systemd/sd-bus.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace quillsway {

namespace {

constexpr const char* portalName = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* remoteDesktop = "org.freedesktop.portal.RemoteDesktop";
constexpr const char* screenCast = "org.freedesktop.portal.ScreenCast";
constexpr const char* sessionInterface = "org.freedesktop.portal.Session";

constexpr std::uint32_t keyboardDevice = 1;
constexpr std::uint32_t pointerDevice = 2;
constexpr std::uint32_t monitorSource = 1;
// Kept until the person revokes it; portals offer it from RemoteDesktop version 2.
constexpr std::uint32_t persistUntilRevoked = 2;
constexpr std::uint32_t persistingVersion = 2;
// Polls for the person's answer this often, so that quitting never waits on the dialog.
constexpr std::uint64_t answerPollMicroseconds = 100'000;
constexpr std::uint64_t callMicroseconds = 25'000'000;
constexpr std::uint64_t closeMicroseconds = 5'000'000;
// How long the next input call waits for the answer to the one before; a desktop slower than
// this gets its calls unordered rather than input that stalls.
constexpr std::uint64_t notifyAnswerMicroseconds = 500'000;

struct BusRelease {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusRelease>;
struct MessageRelease {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, MessageRelease>;
struct SlotRelease {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using Slot = std::unique_ptr<sd_bus_slot, SlotRelease>;

Bus openBus(const std::string& address) {
    sd_bus* raw = nullptr;
    if (address.empty()) return sd_bus_open_user(&raw) >= 0 ? Bus(raw) : Bus();
    if (sd_bus_new(&raw) < 0) return {};
    Bus bus(raw);
    if (sd_bus_set_address(raw, address.c_str()) < 0 || sd_bus_set_bus_client(raw, 1) < 0 || sd_bus_start(raw) < 0)
        return {};
    return bus;
}

std::optional<std::uint32_t> readVersion(sd_bus* bus) {
    std::uint32_t version = 0;
    if (sd_bus_get_property_trivial(bus, portalName, portalPath, remoteDesktop, "version", nullptr, 'u', &version) < 0)
        return std::nullopt;
    return version;
}

// Walks an a{sv} at the message's place: `entry` reads the variant of a key it knows and
// returns 1, or returns 0 to have it skipped; a negative errno ends the walk.
template <typename Entry>
int readOptions(sd_bus_message* message, Entry&& entry) {
    int result = sd_bus_message_enter_container(message, 'a', "{sv}");
    if (result <= 0) return result;
    while ((result = sd_bus_message_enter_container(message, 'e', "sv")) > 0) {
        const char* key = nullptr;
        char type = 0;
        const char* contents = nullptr;
        if ((result = sd_bus_message_read(message, "s", &key)) < 0) return result;
        if ((result = sd_bus_message_peek_type(message, &type, &contents)) < 0) return result;
        const std::string name = key;
        result = entry(name, std::string(contents ? contents : ""));
        if (result == 0) result = sd_bus_message_skip(message, "v");
        if (result < 0) return result;
        if ((result = sd_bus_message_exit_container(message)) < 0) return result;
    }
    if (result < 0) return result;
    return sd_bus_message_exit_container(message);
}

// `placed` turns false when a stream comes without its place on the desktop.
int readStreams(sd_bus_message* message, std::vector<PortalStream>& streams, bool& placed) {
    int result = sd_bus_message_enter_container(message, 'v', "a(ua{sv})");
    if (result <= 0) return result;
    if ((result = sd_bus_message_enter_container(message, 'a', "(ua{sv})")) <= 0) return result;
    while ((result = sd_bus_message_enter_container(message, 'r', "ua{sv}")) > 0) {
        PortalStream stream;
        bool hasPosition = false;
        if ((result = sd_bus_message_read(message, "u", &stream.node)) < 0) return result;
        result = readOptions(message, [&](const std::string& key, const std::string& contents) {
            if (contents != "(ii)" || (key != "position" && key != "size")) return 0;
            std::int32_t first = 0;
            std::int32_t second = 0;
            const int read = sd_bus_message_read(message, "v", "(ii)", &first, &second);
            if (key == "position") {
                stream.frame.x = first;
                stream.frame.y = second;
                hasPosition = true;
            } else {
                stream.frame.width = first;
                stream.frame.height = second;
                stream.announced = {0, 0, double(first), double(second)};
            }
            return read < 0 ? read : 1;
        });
        if (result < 0) return result;
        if ((result = sd_bus_message_exit_container(message)) < 0) return result;
        placed = placed && hasPosition;
        streams.push_back(stream);
    }
    if (result < 0) return result;
    if ((result = sd_bus_message_exit_container(message)) < 0) return result;
    return sd_bus_message_exit_container(message);
}

// What a portal request answered: 0 granted, 1 cancelled by the person, 2 ended otherwise;
// the message is placed at its results.
struct Answer {
    std::uint32_t code = 2;
    Message message;
};

// Calls a method that answers through a request object and waits for that answer unless
// `stopping` turns true. `arguments` appends what comes before the options, `options` the
// options besides the request's token.
template <typename Arguments, typename Options>
std::optional<Answer> request(sd_bus* bus, const char* interface, const char* member, Arguments&& arguments,
                              Options&& options, const std::atomic<bool>& stopping) {
    static std::atomic<unsigned> counter = 0;
    const std::string token = "quillsway" + std::to_string(++counter);
    const char* unique = nullptr;
    if (sd_bus_get_unique_name(bus, &unique) < 0 || unique == nullptr) return std::nullopt;
    std::string sender = unique + 1;
    std::replace(sender.begin(), sender.end(), '.', '_');
    const std::string path = std::string(portalPath) + "/request/" + sender + "/" + token;

    std::optional<Answer> answer;
    sd_bus_slot* rawSlot = nullptr;
    const auto onResponse = [](sd_bus_message* message, void* data, sd_bus_error*) {
        auto& answer = *static_cast<std::optional<Answer>*>(data);
        answer.emplace();
        answer->message.reset(sd_bus_message_ref(message));
        if (sd_bus_message_read(message, "u", &answer->code) < 0) answer->code = 2;
        return 0;
    };
    if (sd_bus_match_signal(bus, &rawSlot, nullptr, path.c_str(), "org.freedesktop.portal.Request", "Response",
                            onResponse, &answer) < 0)
        return std::nullopt;
    const Slot slot(rawSlot);

    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(bus, &raw, portalName, portalPath, interface, member) < 0) return std::nullopt;
    const Message call(raw);
    if (arguments(raw) < 0 || sd_bus_message_open_container(raw, 'a', "{sv}") < 0 ||
        sd_bus_message_append(raw, "{sv}", "handle_token", "s", token.c_str()) < 0 || options(raw) < 0 ||
        sd_bus_message_close_container(raw) < 0)
        return std::nullopt;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int called = sd_bus_call(bus, raw, callMicroseconds, &error, &reply);
    sd_bus_message_unref(reply);
    if (called < 0) {
        Log::error(std::string("portal: ") + member + " failed: " + (error.message ? error.message : "no answer"));
        sd_bus_error_free(&error);
        return std::nullopt;
    }
    while (!answer && !stopping) {
        const int processed = sd_bus_process(bus, nullptr);
        if (processed < 0) return std::nullopt;
        if (processed == 0 && sd_bus_wait(bus, answerPollMicroseconds) < 0) return std::nullopt;
    }
    // Neither granted nor cancelled: the desktop itself gave up (its screen cast did not start).
    if (answer && answer->code > 1) Log::error(std::string("portal: the desktop ended ") + member + " without a grant");
    return answer;
}

int noOptions(sd_bus_message*) { return 0; }

// Waits for the portal to have closed it: a session asked for next must not meet this one
// still being torn down, which GNOME answers by ending the new one's Start without a grant.
void closeSession(sd_bus* bus, const std::string& session) {
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(bus, &raw, portalName, session.c_str(), sessionInterface, "Close") < 0) return;
    const Message call(raw);
    sd_bus_message* reply = nullptr;
    sd_bus_call(bus, raw, closeMicroseconds, nullptr, &reply);
    sd_bus_message_unref(reply);
}

// Names each stream after the compositor output it shows and takes that output's scale; a
// stream that shows no one output keeps its own frame at scale 1. A stream that comes without
// its place (KDE's whole desktop) takes absolute motion in the desktop's logical pixels: the
// monitors are then the compositor's outputs, each reached through that stream at its place on
// the desktop.
void nameStreams(std::vector<PortalStream>& streams, bool placed, const std::string& waylandDisplay) {
    const auto outputs = enumerateWaylandDisplays(waylandDisplay);
    if (!placed && !streams.empty() && !outputs.empty()) {
        const auto byX = [](const DisplayInfo& a, const DisplayInfo& b) { return a.frame.x < b.frame.x; };
        const auto byY = [](const DisplayInfo& a, const DisplayInfo& b) { return a.frame.y < b.frame.y; };
        const Point corner{std::min_element(outputs.begin(), outputs.end(), byX)->frame.x,
                           std::min_element(outputs.begin(), outputs.end(), byY)->frame.y};
        const auto node = streams.front().node;
        const auto announced = streams.front().announced;
        streams.clear();
        for (const auto& output : outputs) {
            streams.push_back({node,
                               output.frame,
                               1,
                               output.name,
                               output.id,
                               {output.frame.x - corner.x, output.frame.y - corner.y},
                               announced});
        }
        return;
    }
    std::uint32_t unnamed = 0;
    for (auto& stream : streams) {
        const auto output = std::find_if(outputs.begin(), outputs.end(), [&](const DisplayInfo& output) {
            const auto& frame = output.frame;
            const bool sameSize = (frame.width == stream.frame.width && frame.height == stream.frame.height) ||
                                  (frame.width * output.scale == stream.frame.width &&
                                   frame.height * output.scale == stream.frame.height);
            return frame.x == stream.frame.x && frame.y == stream.frame.y && sameSize;
        });
        if (output != outputs.end()) {
            stream.frame = output->frame;
            stream.scale = output->scale;
            stream.name = output->name;
            stream.id = output->id;
        } else {
            stream.name = "Screen " + std::to_string(++unnamed);
            stream.id = unnamed;
        }
    }
}

} // namespace

RemoteDesktopPortal::RemoteDesktopPortal(std::string busAddress, std::string waylandDisplay, Tokens tokens,
                                         Screens screens)
    : busAddress_(std::move(busAddress)),
      waylandDisplay_(std::move(waylandDisplay)),
      tokens_(std::move(tokens)),
      screens_(screens),
      changes_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (changes_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

RemoteDesktopPortal::~RemoteDesktopPortal() {
    stopping_ = true;
    if (asking_.joinable()) asking_.join();
    release();
    close(changes_);
}

std::optional<std::uint32_t> RemoteDesktopPortal::offeredVersion(const std::string& busAddress) {
    const auto bus = openBus(busAddress);
    if (!bus) return std::nullopt;
    return readVersion(bus.get());
}

void RemoteDesktopPortal::ask() {
    {
        const std::lock_guard guard(lock_);
        if (access_ == Access::asking || access_ == Access::granted) return;
    }
    if (asking_.joinable()) asking_.join();
    release();
    setAccess(Access::asking);
    asking_ = std::thread([this] { runAsking(); });
}

RemoteDesktopPortal::Access RemoteDesktopPortal::access() const {
    const std::lock_guard guard(lock_);
    return access_;
}

std::vector<PortalStream> RemoteDesktopPortal::streams() const {
    const std::lock_guard guard(lock_);
    return streams_;
}

bool RemoteDesktopPortal::takeChange() {
    std::uint64_t count = 0;
    return read(changes_, &count, sizeof count) == sizeof count;
}

void RemoteDesktopPortal::setAccess(Access access) {
    {
        const std::lock_guard guard(lock_);
        access_ = access;
    }
    signalChange();
}

void RemoteDesktopPortal::signalChange() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(changes_, &one, sizeof one);
}

void RemoteDesktopPortal::runAsking() {
    Bus bus = openBus(busAddress_);
    const auto version = bus ? readVersion(bus.get()) : std::nullopt;
    if (!version) {
        Log::error("portal: no desktop portal with remote desktop answers on the session bus");
        setAccess(Access::unavailable);
        return;
    }
    auto grant = negotiate(bus.get());
    if (!grant) {
        if (!stopping_) setAccess(Access::refused);
        return;
    }
    nameStreams(grant->streams, grant->placed, waylandDisplay_);
    // The desktop may end the session (the person stops sharing), or its portal leave the bus
    // with every session it held: seen by poll(), inside sd_bus_process, whose caller holds the lock.
    const auto onClosed = [](sd_bus_message*, void* data, sd_bus_error*) {
        static_cast<RemoteDesktopPortal*>(data)->endSession(Access::closed,
                                                            "the desktop ended the remote-desktop session");
        return 0;
    };
    sd_bus_match_signal(bus.get(), nullptr, nullptr, grant->session.c_str(), sessionInterface, "Closed", onClosed,
                        this);
    const auto onOwnerChanged = [](sd_bus_message* message, void* data, sd_bus_error*) {
        const char* name = nullptr;
        const char* before = nullptr;
        const char* after = nullptr;
        if (sd_bus_message_read(message, "sss", &name, &before, &after) >= 0 && after && *after == '\0')
            static_cast<RemoteDesktopPortal*>(data)->endSession(Access::gone,
                                                                "the desktop portal left the session bus");
        return 0;
    };
    const auto ownerRule = std::string("type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                                       "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='") +
                           portalName + "'";
    sd_bus_add_match(bus.get(), nullptr, ownerRule.c_str(), onOwnerChanged, this);
    Log::notice("portal: the desktop lets Quillsway post input on " + std::to_string(grant->streams.size()) +
                " screen(s)");
    {
        const std::lock_guard guard(lock_);
        bus_ = bus.release();
        session_ = std::move(grant->session);
        streams_ = std::move(grant->streams);
        // With the bus, so that a session closed at once is not missed.
        access_ = Access::granted;
    }
    signalChange();
}

std::optional<RemoteDesktopPortal::Grant> RemoteDesktopPortal::negotiate(sd_bus* bus) {
    const auto version = readVersion(bus).value_or(1);
    Grant grant;
    auto created = request(
        bus, remoteDesktop, "CreateSession", noOptions,
        [](sd_bus_message* m) { return sd_bus_message_append(m, "{sv}", "session_handle_token", "s", "quillsway"); },
        stopping_);
    if (!created || created->code != 0) return std::nullopt;
    // Portals before 1.17 give the handle as a string, later ones as an object path.
    readOptions(created->message.get(), [&](const std::string& key, const std::string& contents) {
        if (key != "session_handle" || (contents != "s" && contents != "o")) return 0;
        const char* handle = nullptr;
        const int read = sd_bus_message_read(created->message.get(), "v", contents.c_str(), &handle);
        if (read >= 0 && handle) grant.session = handle;
        return read < 0 ? read : 1;
    });
    if (grant.session.empty()) return std::nullopt;
    const auto sessionArgument = [&](sd_bus_message* m) {
        return sd_bus_message_append(m, "o", grant.session.c_str());
    };
    const auto failed = [&](const std::optional<Answer>& answer) {
        if (answer && answer->code == 0) return false;
        closeSession(bus, grant.session);
        return true;
    };

    const auto token = version >= persistingVersion && tokens_.load ? tokens_.load() : std::nullopt;
    auto devices = request(
        bus, remoteDesktop, "SelectDevices", sessionArgument,
        [&](sd_bus_message* m) {
            int result = sd_bus_message_append(m, "{sv}", "types", "u", keyboardDevice | pointerDevice);
            if (result >= 0 && version >= persistingVersion)
                result = sd_bus_message_append(m, "{sv}", "persist_mode", "u", persistUntilRevoked);
            if (result >= 0 && token) result = sd_bus_message_append(m, "{sv}", "restore_token", "s", token->c_str());
            return result;
        },
        stopping_);
    if (failed(devices)) return std::nullopt;
    auto sources = request(
        bus, screenCast, "SelectSources", sessionArgument,
        [this](sd_bus_message* m) {
            int result = sd_bus_message_append(m, "{sv}", "types", "u", monitorSource);
            if (result >= 0 && screens_ == Screens::eachMonitor)
                result = sd_bus_message_append(m, "{sv}", "multiple", "b", 1);
            return result;
        },
        stopping_);
    if (failed(sources)) return std::nullopt;

    auto started = request(
        bus, remoteDesktop, "Start",
        [&](sd_bus_message* m) { return sd_bus_message_append(m, "os", grant.session.c_str(), ""); }, noOptions,
        stopping_);
    if (failed(started)) {
        if (started && started->code == 1) Log::error("portal: the person refused to let Quillsway drive this desktop");
        return std::nullopt;
    }
    std::uint32_t granted = 0;
    std::optional<std::string> newToken;
    readOptions(started->message.get(), [&](const std::string& key, const std::string& contents) {
        sd_bus_message* m = started->message.get();
        if (key == "devices" && contents == "u") {
            const int read = sd_bus_message_read(m, "v", "u", &granted);
            return read < 0 ? read : 1;
        }
        if (key == "restore_token" && contents == "s") {
            const char* value = nullptr;
            const int read = sd_bus_message_read(m, "v", "s", &value);
            if (read >= 0 && value) newToken = value;
            return read < 0 ? read : 1;
        }
        if (key == "streams" && contents == "a(ua{sv})") {
            const int read = readStreams(m, grant.streams, grant.placed);
            return read < 0 ? read : 1;
        }
        return 0;
    });
    if ((granted & (pointerDevice | keyboardDevice)) != (pointerDevice | keyboardDevice) || grant.streams.empty()) {
        Log::error("portal: the desktop shared its screen without remote interaction; input is not posted");
        closeSession(bus, grant.session);
        return std::nullopt;
    }
    if (newToken && tokens_.save) tokens_.save(*newToken);
    return grant;
}

void RemoteDesktopPortal::release() {
    const std::lock_guard guard(lock_);
    if (bus_ == nullptr) return;
    closeSession(bus_, session_);
    sd_bus_flush_close_unref(bus_);
    bus_ = nullptr;
    answerAwaited_ = false;
    session_.clear();
    streams_.clear();
}

void RemoteDesktopPortal::poll() {
    const std::lock_guard guard(lock_);
    if (bus_ == nullptr) return;
    int processed = 0;
    while ((processed = sd_bus_process(bus_, nullptr)) > 0) {}
    if (processed < 0) endSession(Access::gone, "the session bus went away");
}

void RemoteDesktopPortal::endSession(Access how, const std::string& why) {
    if (access_ != Access::granted) return;
    access_ = how;
    signalChange();
    Log::error("portal: " + why + "; input is not posted");
}

template <typename... Arguments>
void RemoteDesktopPortal::notify(const char* member, const char* types, Arguments... arguments) {
    const std::lock_guard guard(lock_);
    if (bus_ == nullptr || access_ != Access::granted) return;
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(bus_, &raw, portalName, portalPath, remoteDesktop, member) < 0) return;
    const Message call(raw);
    if (sd_bus_message_append(raw, "oa{sv}", session_.c_str(), 0) < 0 ||
        sd_bus_message_append(raw, types, arguments...) < 0)
        return;
    awaitAnswer();
    // The desktop may have closed the session meanwhile.
    if (access_ != Access::granted) return;
    const auto answered = [](sd_bus_message*, void* data, sd_bus_error*) {
        // Runs inside sd_bus_process, whose caller holds the lock.
        static_cast<RemoteDesktopPortal*>(data)->answerAwaited_ = false;
        return 0;
    };
    answerAwaited_ = sd_bus_call_async(bus_, nullptr, raw, answered, this, notifyAnswerMicroseconds) >= 0;
    // Writes what a full socket left queued, and reads what came (a closed session).
    while (sd_bus_process(bus_, nullptr) > 0) {}
}

void RemoteDesktopPortal::awaitAnswer() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(notifyAnswerMicroseconds);
    while (answerAwaited_) {
        const int processed = sd_bus_process(bus_, nullptr);
        if (processed < 0) break;
        if (processed > 0) continue;
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || sd_bus_wait(bus_, static_cast<std::uint64_t>(left.count())) < 0) break;
    }
    answerAwaited_ = false;
}

void RemoteDesktopPortal::pointerMotionAbsolute(std::uint32_t stream, double x, double y) {
    notify("NotifyPointerMotionAbsolute", "udd", stream, x, y);
}

void RemoteDesktopPortal::pointerMotion(double dx, double dy) { notify("NotifyPointerMotion", "dd", dx, dy); }

void RemoteDesktopPortal::pointerButton(std::int32_t code, bool pressed) {
    notify("NotifyPointerButton", "iu", code, std::uint32_t(pressed ? 1 : 0));
}

void RemoteDesktopPortal::pointerAxis(double dx, double dy) { notify("NotifyPointerAxis", "dd", dx, dy); }

void RemoteDesktopPortal::pointerAxisDiscrete(Axis axis, std::int32_t steps) {
    notify("NotifyPointerAxisDiscrete", "ui", static_cast<std::uint32_t>(axis), steps);
}

void RemoteDesktopPortal::keyboardKeycode(std::int32_t code, bool pressed) {
    notify("NotifyKeyboardKeycode", "iu", code, std::uint32_t(pressed ? 1 : 0));
}

} // namespace quillsway
