/*
 * Each accepted loopback connection gets a Pair holding both sockets and one Direction per way.
 * pump reads chunks from one socket and queues them with a due time of now plus delay. send waits
 * on that direction's timer until the front chunk is due, then writes chunks one at a time, so
 * reading never waits on writing. Handlers hold the Pair's shared_ptr, plus `this` and references
 * into the Pair. Every Pair stays in pairs_ until the relay is destroyed.
 */
#pragma once

#include <asio/buffer.hpp>
#include <asio/error_code.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quillsway {

// A slow path on loopback, a stand-in for Wi-Fi: forwards each connection made
// to it on to `target` from `source`, holding every chunk back by `delay` in
// each direction. The onward connection is made `delay` late too, so the
// target sees it and its first bytes together, as over a real path. Runs on
// `io`; destroy it only with `io` stopped.
class DelayingRelay {
public:
    // Port 0 lets the system pick a free port, which port() reports.
    DelayingRelay(asio::io_context& io, asio::ip::tcp::endpoint target, std::string source,
                  std::chrono::milliseconds delay)
        : io_(io),
          acceptor_(io, {asio::ip::make_address("127.0.0.1"), 0}),
          target_(target),
          source_(asio::ip::make_address(source)),
          delay_(delay) {
        accept();
    }

    ~DelayingRelay() {
        // Closing the sockets and cancelling the timers makes each pair's pending operations end
        // with errors that stop their chains.
        asio::error_code ignored;
        for (const auto& pair : pairs_) {
            pair->inbound.close(ignored);
            pair->outbound.close(ignored);
            pair->toTarget.timer.cancel();
            pair->toClient.timer.cancel();
        }
    }
    DelayingRelay(const DelayingRelay&) = delete;
    DelayingRelay& operator=(const DelayingRelay&) = delete;

    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    struct Direction {
        explicit Direction(asio::io_context& io) : timer(io) {}
        // Chunks in arrival order with their due times, which therefore never decrease; the front
        // is the next to write.
        std::deque<std::pair<std::chrono::steady_clock::time_point, std::vector<char>>> due;
        // For toTarget, this timer first delays the onward connection and then paces writes. send
        // waits for connected, so the two uses never overlap.
        asio::steady_timer timer;
        // Set while a write chain runs, so at most one async_write is pending per direction and
        // chunks keep their order.
        bool writing = false;
    };
    struct Pair {
        explicit Pair(asio::io_context& io) : inbound(io), outbound(io), toTarget(io), toClient(io) {}
        asio::ip::tcp::socket inbound;
        asio::ip::tcp::socket outbound;
        Direction toTarget;
        Direction toClient;
        // Set only once the onward connection succeeds; until then send returns early and client
        // bytes wait in toTarget.due.
        bool connected = false;
    };

    void accept() {
        acceptor_.async_accept([this](const asio::error_code& error, asio::ip::tcp::socket socket) {
            // On an accept error the loop is not re-armed, so no further connections are taken.
            if (error) return;
            auto pair = std::make_shared<Pair>(io_);
            pair->inbound = std::move(socket);
            // Reading from the client starts now, so its bytes queue during the delayed connect
            // and go out once it succeeds.
            pump(pair, pair->inbound, pair->outbound, pair->toTarget);
            pair->toTarget.timer.expires_after(delay_);
            pair->toTarget.timer.async_wait([this, pair](const asio::error_code& cancelled) {
                if (cancelled) return;
                pair->outbound.open(target_.protocol());
                // Binding to source with port 0 makes the target see the connection come from that
                // address.
                pair->outbound.bind({source_, 0});
                pair->outbound.async_connect(target_, [this, pair](const asio::error_code& failed) {
                    if (failed) return;
                    pair->connected = true;
                    send(pair, pair->outbound, pair->toTarget);
                    pump(pair, pair->outbound, pair->inbound, pair->toClient);
                });
            });
            pairs_.push_back(pair);
            accept();
        });
    }

    void pump(const std::shared_ptr<Pair>& pair, asio::ip::tcp::socket& from, asio::ip::tcp::socket& to,
              Direction& direction) {
        // A fresh buffer for each read, owned by the handler, because the queued chunk is moved
        // out of it.
        auto chunk = std::make_shared<std::vector<char>>(4096);
        from.async_read_some(asio::buffer(*chunk), [this, pair, chunk, &from, &to,
                                                    &direction](const asio::error_code& error, std::size_t count) {
            if (error) {
                asio::error_code ignored;
                // End of stream or a read error half-closes the other socket's sending side and
                // ends this read chain.
                to.shutdown(asio::socket_base::shutdown_send, ignored);
                return;
            }
            chunk->resize(count);
            direction.due.emplace_back(std::chrono::steady_clock::now() + delay_, std::move(*chunk));
            send(pair, to, direction);
            pump(pair, from, to, direction);
        });
    }

    // Writes what is due in order, one chunk at a time.
    void send(const std::shared_ptr<Pair>& pair, asio::ip::tcp::socket& to, Direction& direction) {
        if (direction.writing || direction.due.empty() || !pair->connected) return;
        direction.writing = true;
        direction.timer.expires_at(direction.due.front().first);
        // Writes even when cancelled: the closed socket ends the write at once.
        direction.timer.async_wait([this, pair, &to, &direction](const asio::error_code&) {
            asio::async_write(to, asio::buffer(direction.due.front().second),
                              [this, pair, &to, &direction](const asio::error_code& error, std::size_t) {
                                  direction.due.pop_front();
                                  direction.writing = false;
                                  // A write error ends the chain, leaving any later chunks queued.
                                  if (!error) send(pair, to, direction);
                              });
        });
    }

    asio::io_context& io_;
    asio::ip::tcp::acceptor acceptor_;
    asio::ip::tcp::endpoint target_;
    asio::ip::address source_;
    std::chrono::milliseconds delay_;
    std::vector<std::shared_ptr<Pair>> pairs_;
};

} // namespace quillsway
