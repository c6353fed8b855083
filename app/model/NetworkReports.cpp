#include "NetworkReports.hpp"

#include <asio/post.hpp>

#include <utility>

namespace quillsway {

NetworkReports::NetworkReports(QObject& receiver, asio::io_context& network) : receiver_(receiver), network_(network) {}

void NetworkReports::add(std::function<void()> report) {
    pending_.push_back(std::move(report));
    // Runs once the task that reported is over, with whatever else it reported.
    if (pending_.size() == 1) asio::post(network_, [this] { deliver(); });
}

void NetworkReports::deliver() {
    QMetaObject::invokeMethod(
        &receiver_,
        [burst = std::exchange(pending_, {})] {
            for (const auto& report : burst) report();
        },
        Qt::QueuedConnection);
}

} // namespace quillsway
