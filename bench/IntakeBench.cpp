// The listener under key-less load, over loopback. The listener and its owner
// (an echo of every frame) run alone on this process's main thread, so
// mallinfo2 (main arena) sees only their heap; every peer runs in a forked
// child that takes one command at a time over a pipe:
//   (a) tablet sessions (connect, handshake, one framed ping-pong) that
//       succeed out of 30, with and without 50 key-less connects per second
//       from 127.0.0.2;
//   (b) heap per pending (unauthenticated) connection, silent or stalled in
//       its first TLS record, beside the heap per established one;
//   (c) heap after 10,000 silent sockets were opened and closed.
// Stops by itself; every wait is bounded.
#include "transport/ConnectionFactory.hpp"
#include "transport/ServiceAdvertiser.hpp"

#include <asio.hpp>

#include <arpa/inet.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace quillsway;
using Clock = std::chrono::steady_clock;

namespace {

const SecureTransport::PSK tabletKey{"quillsway-dev-v1:6A1F0C2E-9D3B-4E5A-8F70-1B2C3D4E5F60", Bytes(32, 0xA1)};
constexpr int sessions = 30;
constexpr int churnPerSecond = 50;
constexpr auto churnHold = std::chrono::seconds(2);
// Sessions are spread out so that the churn runs through all of them, and
// the churn starts first so that its address is at its cap from the start.
constexpr auto sessionSpacing = std::chrono::milliseconds(100);
constexpr auto churnLead = std::chrono::seconds(1);
constexpr int pendingSample = 60; // below the listener's total cap, one per address
constexpr int establishedSample = 20;
constexpr int floodSockets = 10'000;

template <typename Predicate>
bool runUntil(asio::io_context& io, Predicate done, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        io.restart();
        io.run_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

struct Heap {
    std::size_t inUse;
    std::size_t held;
};
Heap heap() {
    const auto info = mallinfo2();
    return {info.uordblks + info.hblkhd, info.arena + info.hblkhd};
}

// ---- the peer process -------------------------------------------------------

// A plain TCP socket from `source` to the listener that sends nothing, or
// only the start of a TLS record; -1 on failure.
int silentSocket(const std::string& source, std::uint16_t port, bool startsRecord = false) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(fd);
        return -1;
    }
    const char recordStart[] = {0x16, 0x03, 0x01, 0x00, 0x50};
    if (startsRecord && ::write(fd, recordStart, sizeof recordStart) != sizeof recordStart) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string sourceAddress(int index) { return "127.0.0." + std::to_string(2 + index % 250); }

class Peer {
public:
    explicit Peer(std::uint16_t port) : port_(port) {}

    // One session: connect, handshake, ping, pong. Its duration, or absent.
    std::optional<double> session(bool keepOpen) {
        auto connection =
            ConnectionFactory::connect(*ConnectionFactory::endpoint("127.0.0.1", port_), tabletKey, false, io_);
        bool ponged = false, ended = false;
        connection->setHandler([&](const FramedConnection::Event& event) {
            if (std::holds_alternative<FramedConnection::Event::Frame>(event.value)) ponged = true;
            if (std::holds_alternative<FramedConnection::Event::Failed>(event.value) ||
                std::holds_alternative<FramedConnection::Event::Cancelled>(event.value)) {
                ended = true;
            }
        });
        const auto begin = Clock::now();
        connection->start();
        connection->send(Bytes{'p', 'i', 'n', 'g'});
        runUntil(
            io_, [&] { return ponged || ended; }, std::chrono::seconds(5));
        const auto took = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
        if (keepOpen && ponged) {
            kept_.push_back(connection);
        } else {
            connection->setHandler({});
            connection->cancel();
        }
        return ponged ? std::optional<double>(took) : std::nullopt;
    }

    std::string sessions(bool churn) {
        std::atomic<bool> stop{false};
        std::thread churner;
        if (churn) {
            churner = std::thread([&] { churnUntil(stop); });
            std::this_thread::sleep_for(churnLead);
        }
        std::vector<double> times;
        for (int i = 0; i < ::sessions; ++i) {
            const auto next = Clock::now() + sessionSpacing;
            if (auto took = session(false)) times.push_back(*took);
            std::this_thread::sleep_until(next);
        }
        stop = true;
        if (churner.joinable()) churner.join();
        std::sort(times.begin(), times.end());
        const double median = times.empty() ? 0 : times[times.size() / 2];
        return std::to_string(times.size()) + " " + std::to_string(median) + " " + std::to_string(churned_);
    }

    std::string silent(int count, bool startsRecord) {
        int opened = 0;
        for (int i = 0; i < count; ++i) {
            const int fd = silentSocket(sourceAddress(i), port_, startsRecord);
            if (fd < 0) continue;
            fds_.push_back(fd);
            ++opened;
        }
        return std::to_string(opened);
    }

    std::string established(int count) {
        int opened = 0;
        for (int i = 0; i < count; ++i) opened += session(true) ? 1 : 0;
        return std::to_string(opened);
    }

    std::string closeAll() {
        for (const int fd : fds_) ::close(fd);
        fds_.clear();
        for (auto& connection : kept_) connection->cancel();
        kept_.clear();
        runUntil(
            io_, [] { return false; }, std::chrono::milliseconds(100));
        return "0";
    }

private:
    // Key-less connects from another address at a steady rate, each held silent for a while.
    void churnUntil(const std::atomic<bool>& stop) {
        std::vector<std::pair<Clock::time_point, int>> held;
        auto next = Clock::now();
        while (!stop) {
            std::this_thread::sleep_until(next);
            next += std::chrono::milliseconds(1000 / churnPerSecond);
            const int fd = silentSocket("127.0.0.2", port_);
            if (fd >= 0) {
                held.emplace_back(Clock::now(), fd);
                ++churned_;
            }
            while (!held.empty() && Clock::now() - held.front().first > churnHold) {
                ::close(held.front().second);
                held.erase(held.begin());
            }
        }
        for (const auto& entry : held) ::close(entry.second);
    }

    std::uint16_t port_;
    asio::io_context io_;
    std::vector<int> fds_;
    std::vector<std::shared_ptr<FramedConnection>> kept_;
    std::atomic<int> churned_{0};
};

[[noreturn]] void runPeer(int commands, int replies, std::uint16_t port) {
    Peer peer(port);
    FILE* in = ::fdopen(commands, "r");
    char line[128];
    while (std::fgets(line, sizeof line, in) != nullptr) {
        std::istringstream words(line);
        std::string command;
        int argument = 0;
        words >> command >> argument;
        std::string answer;
        if (command == "sessions") answer = peer.sessions(argument != 0);
        if (command == "silent") answer = peer.silent(argument, false);
        if (command == "stalled") answer = peer.silent(argument, true);
        if (command == "established") answer = peer.established(argument);
        if (command == "close") answer = peer.closeAll();
        answer += "\n";
        if (::write(replies, answer.data(), answer.size()) < 0) break;
    }
    std::_Exit(0);
}

// ---- the listener process ---------------------------------------------------

class Listener {
public:
    Listener() {
        advertiser_->setHandler([this](const ServiceAdvertiser::Event& event) { onEvent(event); });
        advertiser_->start("Bench", Uuid::random(), SecureTransport::fixedKeys({tabletKey}), 0, false);
        runUntil(
            io_, [&] { return advertiser_->port().has_value(); }, std::chrono::seconds(5));
    }

    std::uint16_t port() const { return *advertiser_->port(); }
    int handshakeFailures() const { return handshakeFailures_; }
    std::size_t established() const { return connections_.size(); }

    // Sends one command to the peer and serves until it answers.
    std::string ask(const std::string& command, int replies, int commands, Clock::duration limit) {
        const auto line = command + "\n";
        if (::write(commands, line.data(), line.size()) < 0) return "";
        std::string answer;
        asio::posix::stream_descriptor pipe(io_, ::dup(replies));
        std::array<char, 256> chunk{};
        bool done = false;
        std::function<void()> readMore = [&] {
            pipe.async_read_some(asio::buffer(chunk), [&](const asio::error_code& error, std::size_t count) {
                answer.append(chunk.data(), count);
                if (error || answer.find('\n') != std::string::npos) {
                    done = true;
                } else {
                    readMore();
                }
            });
        };
        readMore();
        runUntil(
            io_, [&] { return done; }, limit);
        pipe.cancel();
        io_.restart();
        io_.poll();
        return answer.substr(0, answer.find('\n'));
    }

    template <typename Predicate>
    bool serveUntil(Predicate done, Clock::duration limit) {
        return runUntil(io_, done, limit);
    }

private:
    // The owner: echo every frame, forget connections that end.
    void onEvent(const ServiceAdvertiser::Event& event) {
        if (std::holds_alternative<ServiceAdvertiser::Event::HandshakeFailed>(event.value)) {
            ++handshakeFailures_;
            return;
        }
        const auto* incoming = std::get_if<ServiceAdvertiser::Event::NewConnection>(&event.value);
        if (incoming == nullptr) return;
        auto connection = incoming->connection;
        auto* raw = connection.get();
        connection->setHandler([this, raw](const FramedConnection::Event& e) {
            if (const auto* frame = std::get_if<FramedConnection::Event::Frame>(&e.value)) {
                raw->send(frame->payload);
            } else if (std::holds_alternative<FramedConnection::Event::Failed>(e.value) ||
                       std::holds_alternative<FramedConnection::Event::Cancelled>(e.value)) {
                asio::post(io_, [this, raw] { connections_.erase(raw); });
            }
        });
        connections_[raw] = std::move(connection);
    }

    asio::io_context io_;
    std::shared_ptr<ServiceAdvertiser> advertiser_ = ServiceAdvertiser::create(io_);
    std::map<FramedConnection*, std::shared_ptr<FramedConnection>> connections_;
    int handshakeFailures_ = 0;
};

double kib(double bytes) { return bytes / 1024.0; }

} // namespace

int main() {
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    const bool floodFits = files.rlim_cur >= static_cast<rlim_t>(floodSockets + 100);

    Listener listener;
    int toPeer[2], fromPeer[2];
    if (::pipe(toPeer) != 0 || ::pipe(fromPeer) != 0) return 1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(toPeer[1]);
        ::close(fromPeer[0]);
        runPeer(toPeer[0], fromPeer[1], listener.port());
    }
    ::close(toPeer[0]);
    ::close(fromPeer[1]);
    const auto ask = [&](const std::string& command, Clock::duration limit = std::chrono::seconds(60)) {
        return listener.ask(command, fromPeer[0], toPeer[1], limit);
    };

    // (a)
    int baseOk = 0, churnOk = 0, churned = 0;
    double baseMs = 0, churnMs = 0;
    std::istringstream(ask("sessions 0")) >> baseOk >> baseMs;
    std::istringstream(ask("sessions 1")) >> churnOk >> churnMs >> churned;
    std::printf("(a) tablet sessions ok: %d/%d without churn (median %.2f ms), %d/%d during %d key-less connects/s "
                "from 127.0.0.2 (%d connects; median %.2f ms, %.2fx the baseline)\n",
                baseOk, sessions, baseMs, churnOk, sessions, churnPerSecond, churned, churnMs,
                baseMs > 0 ? churnMs / baseMs : 0.0);
    listener.serveUntil([&] { return listener.established() == 0; }, std::chrono::seconds(5));
    listener.serveUntil([] { return false; }, std::chrono::seconds(4)); // churn handshakes time out

    // (b) A silent peer, and one that stalls inside its first TLS record.
    const auto fdsBefore = openDescriptors();
    const auto pendingHeap = [&](const std::string& kind, int& counted) {
        const auto before = heap();
        counted = std::stoi("0" + ask(kind + " " + std::to_string(pendingSample)));
        listener.serveUntil([&] { return openDescriptors() == fdsBefore + static_cast<std::size_t>(counted); },
                            std::chrono::seconds(5));
        listener.serveUntil([] { return false; }, std::chrono::milliseconds(200));
        const auto with = heap();
        ask("close");
        listener.serveUntil([&] { return openDescriptors() == fdsBefore; }, std::chrono::seconds(5));
        return counted > 0 ? (double(with.inUse) - double(before.inUse)) / counted : 0.0;
    };
    int pending = 0, stalled = 0;
    const double perPending = pendingHeap("silent", pending);
    const double perStalled = pendingHeap("stalled", stalled);

    const auto beforeEstablished = heap();
    const int established = std::stoi("0" + ask("established " + std::to_string(establishedSample)));
    listener.serveUntil([] { return false; }, std::chrono::milliseconds(200));
    const auto withEstablished = heap();
    ask("close");
    listener.serveUntil([&] { return listener.established() == 0; }, std::chrono::seconds(5));
    const double perEstablished =
        established > 0 ? (double(withEstablished.inUse) - double(beforeEstablished.inUse)) / established : 0;
    const auto share = [&](double bytes) { return perEstablished > 0 ? bytes / perEstablished : 0.0; };
    std::printf("(b) heap per established connection: %.1f KiB (%d measured); per pending connection, silent: "
                "%.1f KiB (%d measured, %.3fx established), stalled in its first TLS record: %.1f KiB (%d measured, "
                "%.2fx established)\n",
                kib(perEstablished), established, kib(perPending), pending, share(perPending), kib(perStalled), stalled,
                share(perStalled));

    // (c)
    if (!floodFits) {
        std::printf("(c) skipped: the descriptor hard limit %llu is below %d sockets\n",
                    static_cast<unsigned long long>(files.rlim_max), floodSockets);
    } else {
        listener.serveUntil([] { return false; }, std::chrono::milliseconds(200));
        const auto beforeFlood = heap();
        const int failuresBefore = listener.handshakeFailures();
        const int opened = std::stoi("0" + ask("silent " + std::to_string(floodSockets), std::chrono::seconds(120)));
        ask("close");
        const bool drained = listener.serveUntil(
            [&] { return listener.handshakeFailures() - failuresBefore >= opened; }, std::chrono::seconds(30));
        listener.serveUntil([] { return false; }, std::chrono::milliseconds(200));
        const auto afterFlood = heap();
        std::printf("(c) %d silent sockets opened and closed%s: heap in use %.1f KiB before, %.1f KiB after "
                    "(%.2fx); held from the system %.1f KiB before, %.1f KiB after (%.2fx)\n",
                    opened, drained ? "" : " (not all reported within 30 s)", kib(double(beforeFlood.inUse)),
                    kib(double(afterFlood.inUse)), double(afterFlood.inUse) / double(beforeFlood.inUse),
                    kib(double(beforeFlood.held)), kib(double(afterFlood.held)),
                    double(afterFlood.held) / double(beforeFlood.held));
    }

    ::close(toPeer[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return 0;
}
