/*
 * Keeps one display watcher open and turns its readiness into signals. The constructor tries at
 * once; a failed try starts a two-second timer that calls open again, and a readable descriptor
 * drains the watcher's changes. A lost watcher is dropped and the retries restart.
 */
#include "displays/DisplayChangeNotifier.hpp"

#include <chrono>
#include <exception>

namespace quillsway {

DisplayChangeNotifier::DisplayChangeNotifier(Open opener, QObject* parent) : QObject(parent), open_(std::move(opener)) {
    retry_.setInterval(std::chrono::seconds(2));
    connect(&retry_, &QTimer::timeout, this, &DisplayChangeNotifier::open);
    open();
}

DisplayChangeNotifier::~DisplayChangeNotifier() = default;

void DisplayChangeNotifier::open() {
    // A running timer marks a retry: only then is the return announced, and a retry that fails
    // again leaves the timer running.
    const bool returning = retry_.isActive();
    try {
        watch_ = open_();
    } catch (const std::exception&) {
        if (!returning) retry_.start();
        return;
    }
    retry_.stop();
    notifier_ = std::make_unique<QSocketNotifier>(watch_->fileDescriptor(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &DisplayChangeNotifier::onReadable);
    if (returning) {
        Q_EMIT connectionChanged(true);
        Q_EMIT displaysChanged();
    }
}

void DisplayChangeNotifier::onReadable() {
    const bool changed = watch_->takeChanges();
    if (watch_->isLost()) return lose();
    if (changed) Q_EMIT displaysChanged();
}

void DisplayChangeNotifier::lose() {
    notifier_.reset();
    watch_.reset();
    Q_EMIT connectionChanged(false);
    retry_.start();
}

} // namespace quillsway
