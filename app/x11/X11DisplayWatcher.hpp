#pragma once

#include "platform/DisplayWatcher.hpp"

#include <memory>
#include <string>

namespace quillsway {

class X11Connection;

// The RandR screen layout of `displayName` (DISPLAY when empty). When the server goes away,
// takeChanges reports a change once: the displays are gone.
class X11DisplayWatcher final : public DisplayWatcher {
public:
    // Throws std::runtime_error when the display cannot be opened or has no RandR.
    explicit X11DisplayWatcher(const std::string& displayName = {});
    ~X11DisplayWatcher() override;
    X11DisplayWatcher(const X11DisplayWatcher&) = delete;
    X11DisplayWatcher& operator=(const X11DisplayWatcher&) = delete;

    int fileDescriptor() const override;
    bool takeChanges() override;
    bool isLost() const override;

private:
    std::unique_ptr<X11Connection> connection_;
    int randrEventBase_ = 0;
    unsigned long edidAtom_ = 0;
    bool lossReported_ = false;
};

} // namespace quillsway
