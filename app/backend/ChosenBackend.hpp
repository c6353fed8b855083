#pragma once

#include "backend/InputBackend.hpp"

#include <functional>
#include <memory>

namespace quillsway {

// The input backend in use, chosen again each time its display server is reached anew: a
// compositor that starts after the app, or restarts, may offer another way than the one the
// app waited with (a Plasma or GNOME session where wlroots was assumed, a grant given since),
// and a portal's session, once ended, is asked for anew. The injector and the functions the
// app hands out stay the same objects across a change, so the model never notices it; what
// the injector held is released on the old sink first, so nothing stays held there and the
// new one starts clean. Main thread, but for the injector.
class ChosenBackend {
public:
    using Choose = std::function<InputBackend()>;

    explicit ChosenBackend(Choose choose);

    // Posts through whichever backend is current; any thread.
    std::shared_ptr<EventPostingInjector> injector() const { return injector_; }
    const InputBackend& current() const { return current_; }

    // The current backend's display watcher; throws while its server is away. From the second
    // call on (the server was lost, or not there at start) the backend is chosen again once the
    // server answers, and `changed` hears when another backend took over.
    std::unique_ptr<DisplayWatcher> watchDisplays();
    std::function<void(const InputBackend&)> changed;

private:
    class Forwarding;

    const Choose choose_;
    InputBackend current_;
    std::shared_ptr<Forwarding> sink_;
    std::shared_ptr<EventPostingInjector> injector_;
    bool watched_ = false;
};

} // namespace quillsway
