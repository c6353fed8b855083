#pragma once

#include "input/EventPostingInjector.hpp"
#include "input/InputInjector.hpp"
#include "platform/InputPermissions.hpp"
#include "protocol/DisplayInfo.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace quillsway {

// What the model needs from the system it runs on; the entry point fills it.
struct PlatformServices {
    // Main thread; an empty list when the displays cannot be read.
    std::function<std::vector<DisplayInfo>()> enumerateDisplays;
    // Main thread, every couple of seconds.
    std::function<InputPermissions()> checkPermissions;
    std::shared_ptr<InputInjector> injector;
    // Main thread, at every status tick while the rights to post input hold: lets the
    // backend find the input system again if it lost it (cheap when it has not). Optional.
    std::function<void()> reconnectInput;
    // Main thread: asks the desktop again for the right to post input, where the person grants
    // it in a dialog of the desktop's. Optional: elsewhere rights are granted outside the app.
    std::function<void()> askForInput;
    // Main thread, at every status tick: what the injector holds down. Optional.
    std::function<EventPostingInjector::Held()> heldInputs;
    // Whether the app starts when the person logs in, and the switch for it; the switch
    // throws std::system_error when it cannot change it. Optional: without them the app
    // never starts at login.
    std::function<bool()> startsAtLogin;
    std::function<void(bool)> setStartAtLogin;
};

} // namespace quillsway
