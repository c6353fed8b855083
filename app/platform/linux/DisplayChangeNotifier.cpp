/*
 * Keeps a display watcher open and turns its readable descriptor into Qt signals. open tries to
 * make a watcher; failure starts a two-second retry timer. onReadable drains changes and calls
 * lose when the server is gone. lose drops the watcher and restarts that timer, which calls open
 * again.
 */
#include "DisplayChangeNotifier.hpp"

#include "DisplayWatcher.hpp"

#include <chrono>
#include <exception>

namespace quillsway {

DisplayChangeNotifier::DisplayChangeNotifier(std::string displayName, QObject* parent)
    : QObject(parent),
      displayName_(std::move(displayName)) {
    retry_.setInterval(std::chrono::seconds(2));
    connect(&retry_, &QTimer::timeout, this, &DisplayChangeNotifier::open);
    open();
}

DisplayChangeNotifier::~DisplayChangeNotifier() = default;

void DisplayChangeNotifier::open() {
    // The timer runs only when open is retrying. A success then emits connectionChanged(true) and
    // displaysChanged, while a first success at construction stays silent.
    const bool returning = retry_.isActive();
    try {
        watcher_ = std::make_unique<DisplayWatcher>(displayName_);
    } catch (const std::exception&) {
        // A failed retry leaves the running timer alone, so it simply fires again after two
        // seconds.
        if (!returning) retry_.start();
        return;
    }
    retry_.stop();
    notifier_ = std::make_unique<QSocketNotifier>(watcher_->fileDescriptor(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &DisplayChangeNotifier::onReadable);
    if (returning) {
        Q_EMIT connectionChanged(true);
        Q_EMIT displaysChanged();
    }
}

void DisplayChangeNotifier::onReadable() {
    const bool changed = watcher_->takeChanges();
    if (watcher_->isLost()) return lose();
    if (changed) Q_EMIT displaysChanged();
}

void DisplayChangeNotifier::lose() {
    // The notifier goes first, so it never watches the descriptor of a watcher already destroyed.
    notifier_.reset();
    watcher_.reset();
    Q_EMIT connectionChanged(false);
    retry_.start();
}

} // namespace quillsway
