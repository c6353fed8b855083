#pragma once

#include "protocol/Uuid.hpp"
#include "transport/ConnectionFactory.hpp"
#include "transport/FramedConnection.hpp"
#include "transport/SecureTransport.hpp"

#include <asio/error_code.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillsway::test {

// A DNS-SD name of this test's own: tests publish on one daemon at the same time, and a
// name taken twice is renamed.
inline std::string uniqueServiceName(const std::string& base) {
    return base + "-" + Uuid::random().toString().substr(0, 8);
}

// Runs the loop on this thread until `done` holds or `limit` passes.
inline bool runUntil(asio::io_context& io, const std::function<bool()>& done,
                     std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        io.restart();
        io.run_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Lets whatever is already due run, so a late extra event would show.
inline void settle(asio::io_context& io) {
    io.restart();
    io.run_for(std::chrono::milliseconds(50));
}

inline SecureTransport::PSK psk(std::string identity, std::uint8_t fill) {
    return {std::move(identity), Bytes(32, fill)};
}

inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// Everything one connection reported, in order.
struct Recorder {
    std::vector<Bytes> frames;
    std::optional<std::string> failure;
    int ready = 0;
    int cancelled = 0;
    int terminal = 0;
    int afterTerminal = 0;

    void attach(FramedConnection& connection) {
        connection.setHandler([this](const FramedConnection::Event& event) {
            if (terminal > 0) ++afterTerminal;
            if (const auto* frame = std::get_if<FramedConnection::Event::Frame>(&event.value)) {
                frames.emplace_back(frame->payload.begin(), frame->payload.end());
            } else if (const auto* failed = std::get_if<FramedConnection::Event::Failed>(&event.value)) {
                failure = failed->reason;
                ++terminal;
            } else if (std::holds_alternative<FramedConnection::Event::Ready>(event.value)) {
                ++ready;
            } else {
                ++cancelled;
                ++terminal;
            }
        });
    }
    // A connection the listener hands over has already reported `ready` to it.
    void takeOver(FramedConnection& connection) {
        EXPECT_TRUE(connection.isOpen());
        if (connection.isOpen()) ++ready;
        attach(connection);
    }
    bool settled() const { return ready > 0 || terminal > 0; }
};

// A bare loopback acceptor that wraps every inbound socket as a started server connection.
class LoopbackServer {
public:
    LoopbackServer(asio::io_context& io, std::vector<SecureTransport::PSK> psks)
        : acceptor_(io, {asio::ip::make_address("127.0.0.1"), 0}),
          parameters_(SecureTransport::listenerParameters(std::move(psks), false)) {
        accept();
    }

    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    Endpoint endpoint() const { return *ConnectionFactory::endpoint("127.0.0.1", port()); }

    std::vector<std::shared_ptr<FramedConnection>> connections;
    std::vector<std::unique_ptr<Recorder>> recorders;

private:
    void accept() {
        acceptor_.async_accept([this](const asio::error_code& error, asio::ip::tcp::socket socket) {
            if (error) return;
            auto connection = FramedConnection::accepted(std::move(socket), parameters_);
            recorders.push_back(std::make_unique<Recorder>());
            recorders.back()->attach(*connection);
            connection->start();
            connections.push_back(std::move(connection));
            accept();
        });
    }

    asio::ip::tcp::acceptor acceptor_;
    SecureTransport::Parameters parameters_;
};

} // namespace quillsway::test
