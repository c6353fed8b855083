#pragma once

#include "input/EventPostingInjector.hpp"
#include "platform/WheelClicks.hpp"
#include "portal/RemoteDesktopPortal.hpp"

#include <memory>

namespace quillsway {

// Posts the injector's events through a remote-desktop session: motion at the stream pixel of
// the point (streamPixel), buttons and modifiers as evdev codes, the left key of each modifier.
// Scrolls follow each desktop's units: GNOME takes pixels growing down and whole wheel clicks
// (so wheel-minded windows scroll by clicks, as on X11); KDE turns vertical pixels upside down
// and makes clicks tiny, so it gets the injector's pixels, the vertical ones left for it to turn.
// Nothing is posted until the session is granted.
class PortalInputSink final : public EventPostingInjector::Sink {
public:
    enum class Units { gnome, kde };

    PortalInputSink(std::shared_ptr<RemoteDesktopPortal> portal, Units units);

    // The portal tells no one where the pointer is.
    std::optional<Point> pointerLocation() override { return std::nullopt; }
    void post(const Event& event) override;
    void dropPartialScroll() override;

private:
    void post(const Motion& motion);
    void post(const ButtonChange& change);
    void post(const Wheel& wheel);
    void post(const KeyChange& change);

    const std::shared_ptr<RemoteDesktopPortal> portal_;
    const Units units_;
    WheelClicks vertical_;
    WheelClicks horizontal_;
};

} // namespace quillsway
