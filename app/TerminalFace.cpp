/*
 * Shows the terminal face: show builds a front end reading standard input and writing standard
 * output, and its quit request quits the app. answer reports "terminal", the pid and the
 * terminal's name.
 */
#include "TerminalFace.hpp"

#include <QCoreApplication>

#include <unistd.h>

namespace quillsway {

void TerminalFace::show(AppModel& model) {
    frontEnd_ = std::make_unique<HeadlessFrontEnd>(model, STDIN_FILENO, stdout);
    QObject::connect(frontEnd_.get(), &HeadlessFrontEnd::quitRequested, QCoreApplication::instance(),
                     &QCoreApplication::quit);
    frontEnd_->printWelcome();
}

InstanceSocket::Answer TerminalFace::answer(InstanceSocket::Request) {
    // When standard input is not a terminal the place is empty, and a later start then says this
    // copy runs without a terminal.
    const char* terminalName = ::isatty(STDIN_FILENO) ? ::ttyname(STDIN_FILENO) : nullptr;
    return {"terminal", ::getpid(), terminalName ? terminalName : ""};
}

} // namespace quillsway
