#pragma once

#include "wayland/WaylandInputSink.hpp"

#include <memory>
#include <string>

struct org_kde_kwin_fake_input;

namespace quillsway {

// Posts the injector's events to KDE Plasma's compositor through its fake input, which KWin
// offers only to a program whose desktop file grants it (X-KDE-Wayland-Interfaces). Scrolls
// go as pixels, modifiers as the left keys of their kind.
class KWinFakeInputSink final : public WaylandInputSink {
public:
    explicit KWinFakeInputSink(const std::string& displayName = {});
    ~KWinFakeInputSink() override;

private:
    bool bindDevices(WaylandConnection& connection) override;
    void dropDevices() override;
    void postEvent(WaylandConnection& connection, const Event& event) override;
    void postEvent(WaylandConnection& connection, const Motion& motion);
    void postEvent(WaylandConnection& connection, const ButtonChange& change);
    void postEvent(WaylandConnection& connection, const Wheel& wheel);
    void postEvent(WaylandConnection& connection, const KeyChange& change);

    struct Release {
        void operator()(org_kde_kwin_fake_input* input) const;
    };
    std::unique_ptr<org_kde_kwin_fake_input, Release> input_;
};

} // namespace quillsway
