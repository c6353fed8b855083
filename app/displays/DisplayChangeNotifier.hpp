#pragma once

#include "platform/DisplayWatcher.hpp"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <functional>
#include <memory>

namespace quillsway {

// The display server's layout changes as Qt signals on the main thread. When the server
// goes away it says so once; while it is away (also from the start) it tries again every
// few seconds and says when it is back.
class DisplayChangeNotifier : public QObject {
    Q_OBJECT

public:
    // Makes a watcher; throws when the server cannot be reached.
    using Open = std::function<std::unique_ptr<DisplayWatcher>()>;

    explicit DisplayChangeNotifier(Open opener, QObject* parent = nullptr);
    ~DisplayChangeNotifier() override;

    bool isConnected() const { return watch_ != nullptr; }

Q_SIGNALS:
    void displaysChanged();
    // Lost, or back again (after which the displays have changed too).
    void connectionChanged(bool connected);

private:
    void open();
    void onReadable();
    void lose();

    Open open_;
    std::unique_ptr<DisplayWatcher> watch_;
    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer retry_;
};

} // namespace quillsway
