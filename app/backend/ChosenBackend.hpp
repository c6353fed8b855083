#pragma once

#include "backend/InputBackend.hpp"

#include <functional>
#include <memory>

namespace quillsway {

// The input backend in use, chosen again each time its display server is reached anew: a
// compositor that starts after the app, or restarts, may offer another way than the one the
// app waited with (a Plasma or GNOME session where wlroots was assumed, a grant given since).
// The sink and the functions the app hands out stay the same objects across a change, so the
// injector and the model never notice it. Main thread, but for the sink.
class ChosenBackend {
public:
    using Choose = std::function<InputBackend()>;

    explicit ChosenBackend(Choose choose);

    // Posts through whichever backend is current; any thread.
    std::shared_ptr<EventPostingInjector::Sink> sink() const;
    const InputBackend& current() const { return current_; }

    // The current backend's display watcher; throws while its server is away. From the second
    // call on (the server was lost, or not there at start) the backend is chosen again once the
    // server answers, and `changed` hears when another means took over.
    std::unique_ptr<DisplayWatcher> watchDisplays();
    std::function<void(const InputBackend&)> changed;

private:
    class Forwarding;

    const Choose choose_;
    InputBackend current_;
    std::shared_ptr<Forwarding> sink_;
    bool watched_ = false;
};

} // namespace quillsway
