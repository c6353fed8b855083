#pragma once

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
    // What the notifier needs of a display watcher (X11 RandR, Wayland outputs).
    class Watch {
    public:
        virtual ~Watch() = default;
        virtual int fileDescriptor() const = 0;
        virtual bool takeChanges() = 0;
        virtual bool isLost() const = 0;
    };
    template <typename Watcher>
    class WatchOf;
    // Makes a watcher; throws when the server cannot be reached.
    using Open = std::function<std::unique_ptr<Watch>()>;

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
    std::unique_ptr<Watch> watch_;
    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer retry_;
};

template <typename Watcher>
class DisplayChangeNotifier::WatchOf final : public Watch {
public:
    template <typename... Arguments>
    explicit WatchOf(Arguments&&... arguments) : watcher_(std::forward<Arguments>(arguments)...) {}
    int fileDescriptor() const override { return watcher_.fileDescriptor(); }
    bool takeChanges() override { return watcher_.takeChanges(); }
    bool isLost() const override { return watcher_.isLost(); }

private:
    Watcher watcher_;
};

} // namespace quillsway
