#pragma once

#include "InputPermissions.hpp"
#include "input/EventPostingInjector.hpp"
#include "input/InputInjector.hpp"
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
    // Main thread, at every status tick: what the injector holds down. Optional.
    std::function<EventPostingInjector::Held()> heldInputs;
};

} // namespace quillsway
