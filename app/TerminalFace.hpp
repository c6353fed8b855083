#pragma once

#include "Face.hpp"
#include "terminal/HeadlessFrontEnd.hpp"

#include <memory>

namespace quillsway {

// The app in the terminal: commands on standard input, the status line on standard output.
class TerminalFace : public Face {
public:
    bool inTerminal() const override { return true; }
    void show(AppModel& model) override;
    void close() override { frontEnd_.reset(); }
    InstanceSocket::Answer answer(InstanceSocket::Request request) override;

private:
    std::unique_ptr<HeadlessFrontEnd> frontEnd_;
};

} // namespace quillsway
