#pragma once

#include "model/AppModel.hpp"
#include "system/InstanceSocket.hpp"

#include <string>

namespace quillsway {

// What the person sees of the app: the terminal's status line and commands, or the desktop's
// tray icon, panel and windows. The wiring under it is the same (ComputerApp).
class Face {
public:
    virtual ~Face() = default;

    virtual bool inTerminal() const = 0;
    // Screenshots keep to loopback and leave the door for later starts to the real instance.
    virtual bool rendersScreenshots() const { return false; }
    // Another start was told `where` the running instance is (`other`); printed already.
    virtual void toldAlreadyRunning(const std::string& where, const InstanceSocket::Answer& other) {
        (void)where;
        (void)other;
    }
    // Shows the face over the running model; it quits the application when the person asks.
    virtual void show(AppModel& model) = 0;
    // Gone before the model stops.
    virtual void close() = 0;
    // What a later start asks of this instance, and where this instance runs.
    virtual InstanceSocket::Answer answer(InstanceSocket::Request request) = 0;
};

} // namespace quillsway
