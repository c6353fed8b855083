#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <memory>
#include <string>

namespace quillsway {

class DisplayWatcher;

// The X server's display changes as Qt signals on the main thread. When the server goes
// away it says so once; while it is away (also from the start) it tries again every few
// seconds and says when it is back.
class DisplayChangeNotifier : public QObject {
    Q_OBJECT

public:
    explicit DisplayChangeNotifier(std::string displayName, QObject* parent = nullptr);
    ~DisplayChangeNotifier() override;

    bool isConnected() const { return watcher_ != nullptr; }

Q_SIGNALS:
    void displaysChanged();
    // Lost, or back again (after which the displays have changed too).
    void connectionChanged(bool connected);

private:
    void open();
    void onReadable();
    void lose();

    std::string displayName_;
    std::unique_ptr<DisplayWatcher> watcher_;
    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer retry_;
};

} // namespace quillsway
