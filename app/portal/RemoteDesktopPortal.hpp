#pragma once

#include "portal/PortalStream.hpp"
#include "portal/RemoteDesktopInput.hpp"

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct sd_bus;

namespace quillsway {

// A remote-desktop session with the desktop's portal (org.freedesktop.portal.RemoteDesktop) on
// the session bus: the pointer and keyboard, and a screen-cast stream of every monitor, which
// absolute motion needs. Asking opens the desktop's dialog; the person may refuse, or share the
// screen with remote interaction left off, and then nothing can be posted. One session serves
// the app's life, until the desktop closes it. Where the portal keeps a grant (version 2 on),
// the token it returns is kept through `Tokens` and offered next time, so the dialog comes once.
// Posting never waits for the bus: a call goes out without a reply asked for.
class RemoteDesktopPortal final : public RemoteDesktopInput {
public:
    enum class Access {
        notAsked,
        asking,
        granted,
        // The person refused, or left out the pointer or the keyboard.
        refused,
        // No portal answers, or it offers no remote desktop.
        unavailable,
        // The person ended a granted session from the desktop (its "stop sharing"): asked
        // again only when the person says so.
        closed,
        // The portal left the bus, or the bus went away, with the session: a new portal is
        // asked at once.
        gone,
    };

    struct Tokens {
        std::function<std::optional<std::string>()> load;
        std::function<void(const std::string&)> save;
    };

    // What the session shares: a stream of each monitor (GNOME), or one of the whole desktop
    // (KDE Plasma, whose portal places absolute motion by the last stream it made, so that with
    // a stream per monitor the monitors left of the last one cannot be reached).
    enum class Screens { eachMonitor, wholeDesktop };

    // `busAddress` names the session bus (DBUS_SESSION_BUS_ADDRESS when empty);
    // `waylandDisplay` the compositor whose outputs name the streams and give their scale.
    RemoteDesktopPortal(std::string busAddress, std::string waylandDisplay, Tokens tokens,
                        Screens screens = Screens::eachMonitor);
    ~RemoteDesktopPortal() override;
    RemoteDesktopPortal(const RemoteDesktopPortal&) = delete;
    RemoteDesktopPortal& operator=(const RemoteDesktopPortal&) = delete;

    // The RemoteDesktop version the portal on this bus offers; empty when none answers.
    static std::optional<std::uint32_t> offeredVersion(const std::string& busAddress = {});

    // Asks for a session in the background unless one is granted or being asked for.
    void ask();
    Access access() const;
    std::vector<PortalStream> streams() const;

    // Readable after access or the streams changed; takeChange() empties it.
    int changeDescriptor() const { return changes_; }
    bool takeChange();
    // Reads what the bus sent a granted session, so that a session the desktop closed is seen.
    void poll();

    void pointerMotionAbsolute(std::uint32_t stream, double x, double y) override;
    void pointerMotion(double dx, double dy) override;
    void pointerButton(std::int32_t code, bool pressed) override;
    void pointerAxis(double dx, double dy) override;
    void pointerAxisDiscrete(Axis axis, std::int32_t steps) override;
    void keyboardKeycode(std::int32_t code, bool pressed) override;

private:
    struct Grant {
        sd_bus* bus = nullptr;
        std::string session;
        std::vector<PortalStream> streams;
        // Every stream came with its place on the desktop.
        bool placed = true;
    };
    void runAsking();
    std::optional<Grant> negotiate(sd_bus* bus);
    void setAccess(Access access);
    // Makes changeDescriptor readable.
    void signalChange();
    // Ends a granted session as `how` and says why; the caller holds the lock.
    void endSession(Access how, const std::string& why);
    // Sends a Notify call of the session with empty options; `append` adds the rest. The
    // portal's frontend handles each call on a thread of its own, so two calls on their way
    // at once may reach the desktop in either order: each waits until the one before it has
    // been answered.
    template <typename... Arguments>
    void notify(const char* member, const char* types, Arguments... arguments);
    void awaitAnswer();
    void release();

    const std::string busAddress_;
    const std::string waylandDisplay_;
    const Tokens tokens_;
    const Screens screens_;
    const int changes_;
    std::atomic<bool> stopping_ = false;
    std::thread asking_;

    mutable std::mutex lock_;
    Access access_ = Access::notAsked;
    sd_bus* bus_ = nullptr;
    std::string session_;
    std::vector<PortalStream> streams_;
    bool answerAwaited_ = false;
};

} // namespace quillsway
