/*
 * Passes signals to the main thread through a pipe. The handler writes the signal number as one
 * byte to the pipe. A notifier on the read end drains it and emits signalled on the main thread.
 * The destructor restores the default handlers before closing the pipe.
 */
#include "SignalQuitter.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace quillsway {
namespace {

// At file scope because a signal handler cannot reach an object; this is why only one may exist
// per process.
int pipeEnds[2] = {-1, -1};

void onSignal(int signal) {
    // Saved and restored so the interrupted code sees the errno it had before the write.
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signal);
    // The write end is non-blocking, so if the pipe is full the byte is lost instead of the
    // handler blocking.
    [[maybe_unused]] const auto written = ::write(pipeEnds[1], &byte, 1);
    errno = saved;
}

} // namespace

SignalQuitter::SignalQuitter(QObject* parent) : QObject(parent) {
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot create the signal pipe");
    }
    notifier_ = std::make_unique<QSocketNotifier>(pipeEnds[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        while (::read(pipeEnds[0], &byte, 1) == 1) Q_EMIT signalled(byte);
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls that the signal interrupts start again instead of failing.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

SignalQuitter::~SignalQuitter() {
    // Handlers go back to the default first, so a late signal cannot write to a closed descriptor.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    notifier_.reset();
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
}

} // namespace quillsway
