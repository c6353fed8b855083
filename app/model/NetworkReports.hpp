#pragma once

#include <QObject>

#include <asio/io_context.hpp>

#include <functional>
#include <vector>

namespace quillsway {

// Carries what the network thread reports to the main thread a network task at a time. A
// session that ends reports its peer gone, `failed` and `idle` in one task: they arrive
// together, so the views never show a state already left, and the order of everything
// reported (session, listener, markers) stays the order it happened in.
class NetworkReports {
public:
    NetworkReports(QObject& receiver, asio::io_context& network);

    // On the network thread only.
    void add(std::function<void()> report);

private:
    void deliver();

    QObject& receiver_;
    asio::io_context& network_;
    std::vector<std::function<void()>> pending_;
};

} // namespace quillsway
