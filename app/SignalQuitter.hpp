#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace quillsway {

// Turns SIGINT and SIGTERM into a Qt signal on the main thread (through a pipe the
// handler writes to), so shutdown runs as ordinary code rather than in a handler.
class SignalQuitter : public QObject {
    Q_OBJECT

public:
    // One per process. Throws std::system_error when the pipe cannot be made.
    explicit SignalQuitter(QObject* parent = nullptr);
    ~SignalQuitter() override;

Q_SIGNALS:
    void signalled(int signal);

private:
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace quillsway
