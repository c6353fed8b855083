// The listener under key-less load. The listener and its owner (an echo of
// every frame) run alone on this process's main thread, so mallinfo2 (main
// arena) sees only their heap; every peer runs in a forked child that takes
// one command at a time over a pipe:
//   (a) tablet sessions (connect, handshake, one framed ping-pong) that
//       succeed out of 30, with and without 50 key-less connects per second
//       from 127.0.0.2;
//   (b) heap per pending (unauthenticated) connection, silent or stalled in
//       its first TLS record, beside the heap per established one;
//   (c) heap after 10,000 silent sockets were opened and closed.
// With --flood, instead: tablet sessions out of 30 and their median setup
// time beside the quiet baseline of the same run, while key-less peers from
// 1,000 addresses connect at up to 5,000 a second, silent or stalled inside
// their first record, each held 1 s: over IPv4 (127.0.0-3.x, a quarter of
// them in the tablet's /24) and IPv6 (one /64, the tablet's, or 1,000
// /64s), and from one address. The tablet comes over a relay that holds
// every chunk back 50 ms each way (a 100 ms round trip); the flood comes
// straight. scripts/bench-intake-flood.sh runs it in a network namespace
// whose loopback holds 2001:db8:100::/48.
// Stops by itself; every wait is bounded.
#include "testing/DelayingRelay.hpp"
#include "testing/LoopbackFrom.hpp"
#include "transport/ConnectionFactory.hpp"
#include "transport/ServiceAdvertiser.hpp"

#include <asio/buffer.hpp>
#include <asio/error_code.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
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

// The listener is started with exactly this key through fixedKeys, and the peer's tablet sessions
// present it. Key-less connects never present a key.
const SecureTransport::PSK tabletKey{"quillsway-dev-v1:6A1F0C2E-9D3B-4E5A-8F70-1B2C3D4E5F60", Bytes(32, 0xA1)};
// The peer refers to this as ::sessions, because its member function of the same name hides it.
constexpr int sessions = 30;
// At 50 per second, churnUntil opens one socket every 1000 / 50 = 20 ms.
constexpr int churnPerSecond = 50;
// With a 2 s hold, about 50 * 2 = 100 churn sockets are open at once in the steady state.
constexpr auto churnHold = std::chrono::seconds(2);
// With a 1 s hold at 5,000 a second, about 5,000 flood sockets are open at once.
constexpr auto floodHold = std::chrono::seconds(1);
// Sessions are spread out so that the churn runs through all of them, and
// the churn starts first so that it is at its steady state from the start.
constexpr auto sessionSpacing = std::chrono::milliseconds(100);
// The loader thread runs alone for this long before the first tablet session.
constexpr auto churnLead = std::chrono::seconds(1);
// This is the upper bound of each session's wait for its pong.
constexpr auto sessionLimit = std::chrono::seconds(5);
constexpr int pendingSample = 60; // below the listener's caps, one per address
// This many tablet sessions are kept open to measure the heap per established connection.
constexpr int establishedSample = 20;
// The same figure, plus 100 spare, is the descriptor limit that main requires before it runs part
// (c).
constexpr int floodSockets = 10'000;
// Flood source indices wrap at this count, so at most this many distinct addresses are used.
constexpr int floodAddresses = 1000;
// Each way, on the tablet's path only: a 100 ms round trip.
constexpr auto floodPathDelay = std::chrono::milliseconds(50);

// The loop runs the io_context in 2 ms slices and checks the predicate between them. It returns
// false once the deadline has passed with the predicate still false.
template <typename Predicate>
bool runUntil(asio::io_context& io, Predicate done, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        // run_for leaves the context stopped once it runs out of work, and later runs would return
        // at once, so each slice restarts it first.
        io.restart();
        io.run_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::size_t openDescriptors() {
    // Callers only compare two counts taken this way, so any descriptor the directory iteration
    // holds itself cancels out.
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

struct Heap {
    std::size_t inUse;
    std::size_t held;
};
Heap heap() {
    // inUse is arena bytes in use plus mmapped chunks. held is arena bytes obtained from the
    // system plus the same mmapped chunks.
    const auto info = mallinfo2();
    return {info.uordblks + info.hblkhd, info.arena + info.hblkhd};
}

// ---- the peer process -------------------------------------------------------

// A plain TCP socket from `source` to the listener that sends nothing, or
// only the start of a TLS record; -1 on failure.
int silentSocket(const std::string& source, std::uint16_t port, bool startsRecord = false) {
    // These five bytes are sent right after the connect, and the socket then stays silent.
    static constexpr char recordStart[] = {0x16, 0x03, 0x01, 0x00, 0x50};
    return startsRecord ? connectFromLoopback(source, port, recordStart, sizeof recordStart)
                        : connectFromLoopback(source, port);
}

std::string sourceAddress(int index) { return "127.0.0." + std::to_string(2 + index % 250); }

// Where a flood comes from: "one" (127.0.0.2), "v4" (1,000 addresses in
// 127.0.0-3.x), "v6one" (1,000 in the tablet's /64), "v6many" (1,000 /64s).
std::string floodSource(const std::string& sources, int index) {
    // For v4, i = 999 gives 127.0.3.251. For v6one, i = 0 gives 2001:db8:100::1000, which is in
    // the same /64 as the tablet's 2001:db8:100::1. For v6many, i = 0 gives 2001:db8:100:1::1, so
    // no source shares the tablet's /64. Any other name always gives 127.0.0.2.
    const int i = index % floodAddresses;
    char text[64];
    if (sources == "v4") {
        std::snprintf(text, sizeof text, "127.0.%d.%d", i / 250, 2 + i % 250);
    } else if (sources == "v6one") {
        std::snprintf(text, sizeof text, "2001:db8:100::%x", 0x1000 + i);
    } else if (sources == "v6many") {
        std::snprintf(text, sizeof text, "2001:db8:100:%x::1", 1 + i);
    } else {
        return "127.0.0.2";
    }
    return text;
}

// A non-blocking connect from `source`; -1 on failure.
int startConnect(const std::string& source, const std::string& target, std::uint16_t port) {
    sockaddr_storage local{}, remote{};
    socklen_t length = 0;
    // A colon in the source selects IPv6, and the target is parsed in the same family.
    const bool v6 = source.find(':') != std::string::npos;
    if (v6) {
        auto* from = reinterpret_cast<sockaddr_in6*>(&local);
        auto* to = reinterpret_cast<sockaddr_in6*>(&remote);
        from->sin6_family = to->sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, source.c_str(), &from->sin6_addr);
        ::inet_pton(AF_INET6, target.c_str(), &to->sin6_addr);
        to->sin6_port = htons(port);
        length = sizeof(sockaddr_in6);
    } else {
        auto* from = reinterpret_cast<sockaddr_in*>(&local);
        auto* to = reinterpret_cast<sockaddr_in*>(&remote);
        from->sin_family = to->sin_family = AF_INET;
        ::inet_pton(AF_INET, source.c_str(), &from->sin_addr);
        ::inet_pton(AF_INET, target.c_str(), &to->sin_addr);
        to->sin_port = htons(port);
        length = sizeof(sockaddr_in);
    }
    // SOCK_NONBLOCK makes connect return EINPROGRESS instead of waiting for the handshake, so one
    // thread can start thousands of connects.
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    // An in-progress connect counts as success. Any other failure closes the socket and reports
    // -1.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), length) != 0 ||
        (::connect(fd, reinterpret_cast<sockaddr*>(&remote), length) != 0 && errno != EINPROGRESS)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

class Peer {
public:
    explicit Peer(std::uint16_t port) : port_(port) {}

    // One session: connect, handshake, ping, pong. Its duration, or absent.
    std::optional<double> session(bool keepOpen, std::optional<std::uint16_t> throughRelay = std::nullopt) {
        // Given a relay port, the session goes through the relay on 127.0.0.1. Otherwise it goes
        // straight to the listener.
        auto connection = ConnectionFactory::connect(
            *ConnectionFactory::endpoint("127.0.0.1", throughRelay.value_or(port_)), tabletKey, false, io_);
        // The handler sets these flags and runUntil stops on the first. A pong is any frame at
        // all.
        bool ponged = false, ended = false;
        connection->setHandler([&](const FramedConnection::Event& event) {
            if (std::holds_alternative<FramedConnection::Event::Frame>(event.value)) ponged = true;
            if (std::holds_alternative<FramedConnection::Event::Failed>(event.value) ||
                std::holds_alternative<FramedConnection::Event::Cancelled>(event.value)) {
                ended = true;
            }
        });
        // The time covers the connect, the handshake and the echo round trip.
        const auto begin = Clock::now();
        connection->start();
        connection->send(Bytes{'p', 'i', 'n', 'g'});
        runUntil(
            io_, [&] { return ponged || ended; }, sessionLimit);
        const auto took = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
        // A kept connection stays alive for the heap measurement. Any other connection has its
        // handler cleared before cancel, because that handler holds references to this call's
        // local flags.
        if (keepOpen && ponged) {
            kept_.push_back(connection);
        } else {
            connection->setHandler({});
            connection->cancel();
        }
        // A session that ended or timed out without a pong yields no duration.
        return ponged ? std::optional<double>(took) : std::nullopt;
    }

    // Sessions out of 30 and their median time, the key-less connects made
    // meanwhile by `load` (run on a thread of its own) and their rate. With a
    // host, the tablet comes from that address over a slow path.
    std::string sessions(const std::function<void(const std::atomic<bool>&)>& load,
                         const std::optional<std::string>& host = std::nullopt) {
        // The relay, built on the peer's own io_context, delays every chunk in both directions.
        std::unique_ptr<DelayingRelay> relay;
        if (host) {
            relay = std::make_unique<DelayingRelay>(io_, asio::ip::tcp::endpoint(asio::ip::make_address(*host), port_),
                                                    *host, floodPathDelay);
        }
        std::atomic<bool> stop{false};
        std::thread loader;
        // churned_ is reset for each call and counted by the loader thread, so it is atomic.
        churned_ = 0;
        const auto begin = Clock::now();
        if (load) {
            loader = std::thread([&] { load(stop); });
            std::this_thread::sleep_for(churnLead);
        }
        std::vector<double> times;
        for (int i = 0; i < ::sessions; ++i) {
            // The next start is fixed before the session runs, so sessions start 100 ms apart. A
            // session longer than that starts the next one at once.
            const auto next = Clock::now() + sessionSpacing;
            if (auto took = session(false, relay ? std::optional(relay->port()) : std::nullopt)) {
                times.push_back(*took);
            }
            std::this_thread::sleep_until(next);
        }
        stop = true;
        if (loader.joinable()) loader.join();
        // The context serves 200 ms more so that relayed traffic settles. It is then stopped, the
        // relay is destroyed, and the context is restarted for later calls.
        if (relay) {
            runUntil(
                io_, [] { return false; }, std::chrono::milliseconds(200));
            io_.stop();
            relay.reset();
            io_.restart();
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        std::sort(times.begin(), times.end());
        // With an even count this takes the upper middle: index 15 of 30. It reports 0 when no
        // session succeeded.
        const double median = times.empty() ? 0 : times[times.size() / 2];
        // The reply is "ok median connects rate". The rate covers the whole call, including the
        // lead and the drain.
        return std::to_string(times.size()) + " " + std::to_string(median) + " " + std::to_string(churned_) + " " +
               std::to_string(churned_ / seconds);
    }

    std::string churnSessions(bool churn) {
        // An argument of 0 gives the baseline, with no load thread.
        if (!churn) return sessions({});
        return sessions([this](const std::atomic<bool>& stop) { churnUntil(stop); });
    }

    std::string floodSessions(const std::string& host, const std::string& kind, const std::string& sources,
                              int perSecond) {
        // The quiet run uses the same relay path with no load, so it gives the baseline of its
        // family.
        if (kind == "quiet") return sessions({}, host);
        // Any kind other than "stalled" floods with silent sockets.
        return sessions(
            [=, this](const std::atomic<bool>& stop) { floodUntil(stop, host, kind == "stalled", sources, perSecond); },
            host);
    }

    std::string silent(int count, bool startsRecord) {
        int opened = 0;
        for (int i = 0; i < count; ++i) {
            const int fd = silentSocket(sourceAddress(i), port_, startsRecord);
            // A socket that failed to connect is skipped and not counted in the reply.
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

    // Both the raw sockets and the kept sessions close. The context then serves 100 ms so that the
    // cancellations are processed before the reply.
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
        // Sockets are appended in opening order, so the front is always the oldest.
        std::vector<std::pair<Clock::time_point, int>> held;
        auto next = Clock::now();
        while (!stop) {
            std::this_thread::sleep_until(next);
            // The schedule advances by a fixed 20 ms, so the time a connect takes does not slow
            // the rate.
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

    // Non-blocking connects from many addresses at `perSecond`, each held 1 s;
    // stalled ones send the start of a record once connected.
    void floodUntil(const std::atomic<bool>& stop, const std::string& target, bool stalled, const std::string& sources,
                    int perSecond) {
        const char recordStart[] = {0x16, 0x03, 0x01, 0x00, 0x50};
        // Only stalled sockets are registered. EPOLLOUT tells when each connect has completed, so
        // its first bytes can be written.
        const int poller = ::epoll_create1(EPOLL_CLOEXEC);
        std::deque<std::pair<Clock::time_point, int>> held;
        const auto begin = Clock::now();
        long started = 0;
        while (!stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const auto now = Clock::now();
            // This is the number of connects due by now. For example, after 0.5 s at 5,000 a
            // second it is 2,500, so each 1 ms tick catches up about 5.
            const auto due = static_cast<long>(std::chrono::duration<double>(now - begin).count() * perSecond);
            for (; started < due; ++started) {
                const int fd = startConnect(floodSource(sources, static_cast<int>(started)), target, port_);
                if (fd < 0) continue;
                // Every socket started in one tick shares that tick's timestamp for the hold.
                held.emplace_back(now, fd);
                ++churned_;
                if (stalled) {
                    epoll_event event{};
                    event.events = EPOLLOUT;
                    event.data.fd = fd;
                    ::epoll_ctl(poller, EPOLL_CTL_ADD, fd, &event);
                }
            }
            std::array<epoll_event, 256> ready{};
            int count = 0;
            // A zero timeout drains the ready events without blocking. Each descriptor is removed
            // after its first event, so the bytes are written at most once, and never after an
            // error or hangup.
            while ((count = ::epoll_wait(poller, ready.data(), static_cast<int>(ready.size()), 0)) > 0) {
                for (int i = 0; i < count; ++i) {
                    const int fd = ready[static_cast<std::size_t>(i)].data.fd;
                    if ((ready[static_cast<std::size_t>(i)].events & (EPOLLERR | EPOLLHUP)) == 0) {
                        [[maybe_unused]] const auto written = ::write(fd, recordStart, sizeof recordStart);
                    }
                    ::epoll_ctl(poller, EPOLL_CTL_DEL, fd, nullptr);
                }
            }
            // Sockets are closed once they have been held longer than 1 s.
            while (!held.empty() && now - held.front().first > floodHold) {
                ::close(held.front().second);
                held.pop_front();
            }
        }
        // On stop, every remaining socket and the epoll descriptor are closed.
        for (const auto& entry : held) ::close(entry.second);
        ::close(poller);
    }

    std::uint16_t port_;
    asio::io_context io_;
    std::vector<int> fds_;
    std::vector<std::shared_ptr<FramedConnection>> kept_;
    // This is written by the loader thread and read by sessions() after the join.
    std::atomic<int> churned_{0};
};

// The peer reads one newline-terminated command at a time and writes exactly one reply line. An
// unknown command gets an empty line.
[[noreturn]] void runPeer(int commands, int replies, std::uint16_t port) {
    Peer peer(port);
    FILE* in = ::fdopen(commands, "r");
    char line[128];
    while (std::fgets(line, sizeof line, in) != nullptr) {
        std::istringstream words(line);
        std::string command;
        int argument = 0;
        words >> command;
        std::string answer;
        if (command == "flood") {
            std::string host, kind, sources;
            // A flood command carries host, kind, source set and rate. Every other command carries
            // a single number.
            words >> host >> kind >> sources >> argument;
            answer = peer.floodSessions(host, kind, sources, argument);
        } else {
            words >> argument;
        }
        if (command == "sessions") answer = peer.churnSessions(argument != 0);
        if (command == "silent") answer = peer.silent(argument, false);
        if (command == "stalled") answer = peer.silent(argument, true);
        if (command == "established") answer = peer.established(argument);
        if (command == "close") answer = peer.closeAll();
        answer += "\n";
        // A failed write to the reply pipe ends the loop.
        if (::write(replies, answer.data(), answer.size()) < 0) break;
    }
    // _Exit skips destructors and stdio flushing, so the child neither tears down state inherited
    // from the parent nor repeats the parent's buffered output.
    std::_Exit(0);
}

// ---- the listener process ---------------------------------------------------

class Listener {
public:
    Listener() {
        // The handler is set before start, so no connection or handshake failure goes unseen.
        advertiser_->setHandler([this](const ServiceAdvertiser::Event& event) { onEvent(event); });
        advertiser_->start("Bench", Uuid::random(), SecureTransport::fixedKeys({tabletKey}), 0, false);
        // The listener waits up to 5 s for its port. port() dereferences it without a check.
        runUntil(
            io_, [&] { return advertiser_->port().has_value(); }, std::chrono::seconds(5));
    }

    std::uint16_t port() const { return *advertiser_->port(); }
    int handshakeFailures() const { return handshakeFailures_; }
    std::size_t established() const { return connections_.size(); }

    // Sends one command to the peer and serves until it answers.
    std::string ask(const std::string& command, int replies, int commands, Clock::duration limit) {
        // The command is written first, and the listener's own context keeps serving while the
        // peer works on it.
        const auto line = command + "\n";
        if (::write(commands, line.data(), line.size()) < 0) return "";
        std::string answer;
        // The descriptor is duplicated because a stream_descriptor closes its descriptor when
        // destroyed, and the original pipe end must survive each call.
        asio::posix::stream_descriptor pipe(io_, ::dup(replies));
        std::array<char, 256> chunk{};
        bool done = false;
        std::function<void()> readMore = [&] {
            pipe.async_read_some(asio::buffer(chunk), [&](const asio::error_code& error, std::size_t count) {
                answer.append(chunk.data(), count);
                // Reading stops at the first newline or on any error, including end of file and
                // cancellation.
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
        // After a timeout the read is still pending. Cancelling it and polling runs its handler
        // now, while answer and chunk are still alive.
        pipe.cancel();
        io_.restart();
        io_.poll();
        // Only the text before the newline is returned. After a timeout this may be partial or
        // empty.
        return answer.substr(0, answer.find('\n'));
    }

    template <typename Predicate>
    bool serveUntil(Predicate done, Clock::duration limit) {
        return runUntil(io_, done, limit);
    }

private:
    // The owner: echo every frame, forget connections that end.
    void onEvent(const ServiceAdvertiser::Event& event) {
        // Each failed handshake is counted. floodRuns and part (c) compare counts taken before and
        // after their runs.
        if (std::holds_alternative<ServiceAdvertiser::Event::HandshakeFailed>(event.value)) {
            ++handshakeFailures_;
            return;
        }
        const auto* incoming = std::get_if<ServiceAdvertiser::Event::NewConnection>(&event.value);
        if (incoming == nullptr) return;
        auto connection = incoming->connection;
        auto* raw = connection.get();
        // The handler holds a raw pointer rather than the shared_ptr, so the connection does not
        // own itself through its handler.
        connection->setHandler([this, raw](const FramedConnection::Event& e) {
            if (const auto* frame = std::get_if<FramedConnection::Event::Frame>(&e.value)) {
                raw->send(frame->payload);
            } else if (std::holds_alternative<FramedConnection::Event::Failed>(e.value) ||
                       std::holds_alternative<FramedConnection::Event::Cancelled>(e.value)) {
                // The erase is posted rather than done here, because dropping the map's shared_ptr
                // may destroy the connection while its own handler is running.
                asio::post(io_, [this, raw] { connections_.erase(raw); });
            }
        });
        // The map is the only owner here, so a connection lives until it fails or is cancelled.
        connections_[raw] = std::move(connection);
    }

    asio::io_context io_;
    // advertiser_ is declared after io_, so it is built from an io_context that already exists and
    // is destroyed before it.
    std::shared_ptr<ServiceAdvertiser> advertiser_ = ServiceAdvertiser::create(io_);
    std::map<FramedConnection*, std::shared_ptr<FramedConnection>> connections_;
    int handshakeFailures_ = 0;
};

double kib(double bytes) { return bytes / 1024.0; }

} // namespace

// One line per run of the many-address flood, beside the quiet run of its family.
void floodRuns(const std::function<std::string(const std::string&)>& ask, Listener& listener) {
    struct Run {
        const char* label;
        const char* host;
        const char* kind;
        const char* sources;
        int perSecond;
    };
    const Run runs[] = {
        {"IPv4 quiet", "127.0.0.1", "quiet", "v4", 0},
        {"IPv4, one address, silent", "127.0.0.1", "silent", "one", 200},
        {"IPv4, 1,000 addresses, silent", "127.0.0.1", "silent", "v4", 2000},
        {"IPv4, 1,000 addresses, silent", "127.0.0.1", "silent", "v4", 5000},
        {"IPv4, 1,000 addresses, stalled in the first record", "127.0.0.1", "stalled", "v4", 5000},
        {"IPv6 quiet", "2001:db8:100::1", "quiet", "v6one", 0},
        {"IPv6, 1,000 addresses in the tablet's /64, silent", "2001:db8:100::1", "silent", "v6one", 5000},
        {"IPv6, 1,000 addresses in the tablet's /64, stalled", "2001:db8:100::1", "stalled", "v6one", 5000},
        {"IPv6, 1,000 /64s, silent", "2001:db8:100::1", "silent", "v6many", 5000},
        {"IPv6, 1,000 /64s, stalled", "2001:db8:100::1", "stalled", "v6many", 5000},
    };
    // baseline holds the median of the latest quiet run. Each family therefore lists its quiet run
    // first, and the other runs are compared against it.
    double baseline = 0;
    for (const auto& run : runs) {
        const int failuresBefore = listener.handshakeFailures();
        int ok = 0, connects = 0;
        double median = 0, rate = 0;
        // The reply is parsed as "ok median connects rate". An empty reply leaves every field at
        // 0.
        std::istringstream(ask(std::string("flood ") + run.host + " " + run.kind + " " + run.sources + " " +
                               std::to_string(run.perSecond))) >>
            ok >> median >> connects >> rate;
        if (std::string(run.kind) == "quiet") {
            baseline = median;
            std::printf("(d) %s: %d/%d tablet sessions, median setup %.1f ms\n", run.label, ok, sessions, median);
        } else {
            std::printf("(d) %s, %d/s asked: %d/%d tablet sessions, median setup %.1f ms (%.2fx the quiet run); "
                        "%d key-less connects at %.0f/s, %d refused or ended by the listener\n",
                        run.label, run.perSecond, ok, sessions, median, baseline > 0 ? median / baseline : 0.0,
                        connects, rate, listener.handshakeFailures() - failuresBefore);
        }
        // Output is flushed after each run so that results appear during runs lasting minutes.
        std::fflush(stdout);
        // What the run left pending ends before the next one starts.
        listener.serveUntil([] { return false; }, std::chrono::seconds(4));
    }
}

int main(int argc, char** argv) {
    // With --flood, only the flood runs are made, and parts (a) to (c) are skipped.
    const bool flood = argc > 1 && std::string(argv[1]) == "--flood";
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    // The soft descriptor limit is raised to the hard limit. The child inherits this limit across
    // fork.
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    // Part (c) needs 10,000 sockets plus 100 spare, within the raised limit.
    const bool floodFits = files.rlim_cur >= static_cast<rlim_t>(floodSockets + 100);

    // The listener is built before fork so that the child knows its port. The child never serves
    // its own copy.
    Listener listener;
    int toPeer[2], fromPeer[2];
    // The parent writes commands into toPeer and reads replies from fromPeer.
    if (::pipe(toPeer) != 0 || ::pipe(fromPeer) != 0) return 1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(toPeer[1]);
        ::close(fromPeer[0]);
        // runPeer never returns, so the child never runs the code below.
        runPeer(toPeer[0], fromPeer[1], listener.port());
    }
    ::close(toPeer[0]);
    ::close(fromPeer[1]);
    // Each command waits at most 60 s unless the caller passes another limit.
    const auto ask = [&](const std::string& command, Clock::duration limit = std::chrono::seconds(60)) {
        return listener.ask(command, fromPeer[0], toPeer[1], limit);
    };
    if (flood) {
        // Each flood command gets 4 minutes, since a run includes the lead, 30 sessions and the
        // drain.
        floodRuns([&](const std::string& command) { return ask(command, std::chrono::minutes(4)); }, listener);
        ::close(toPeer[1]);
        ::waitpid(child, nullptr, 0);
        return 0;
    }

    // (a)
    int baseOk = 0, churnOk = 0, churned = 0;
    double baseMs = 0, churnMs = 0;
    std::istringstream(ask("sessions 0")) >> baseOk >> baseMs;
    // The same 30 sessions run with churn from 127.0.0.2. The reply adds the count of churn
    // connects.
    std::istringstream(ask("sessions 1")) >> churnOk >> churnMs >> churned;
    std::printf("(a) tablet sessions ok: %d/%d without churn (median %.2f ms), %d/%d during %d key-less connects/s "
                "from 127.0.0.2 (%d connects; median %.2f ms, %.2fx the baseline)\n",
                baseOk, sessions, baseMs, churnOk, sessions, churnPerSecond, churned, churnMs,
                baseMs > 0 ? churnMs / baseMs : 0.0);
    // The listener waits until it has forgotten every cancelled session before the heap
    // measurements.
    listener.serveUntil([&] { return listener.established() == 0; }, std::chrono::seconds(5));
    listener.serveUntil([] { return false; }, std::chrono::seconds(4)); // churn handshakes time out

    // (b) A silent peer, and one that stalls inside its first TLS record.
    const auto fdsBefore = openDescriptors();
    const auto pendingHeap = [&](const std::string& kind, int& counted) {
        const auto before = heap();
        // The "0" prefix turns an empty reply into 0 and leaves a count intact: "60" becomes
        // "060", which is 60.
        counted = std::stoi("0" + ask(kind + " " + std::to_string(pendingSample)));
        // Accepted sockets are descriptors in this process only, so the count rising by the opened
        // number means every one was accepted.
        listener.serveUntil([&] { return openDescriptors() == fdsBefore + static_cast<std::size_t>(counted); },
                            std::chrono::seconds(5));
        listener.serveUntil([] { return false; }, std::chrono::milliseconds(200));
        const auto with = heap();
        ask("close");
        listener.serveUntil([&] { return openDescriptors() == fdsBefore; }, std::chrono::seconds(5));
        // The heap growth is divided by the sockets counted. For example, 600 KiB over 60 sockets
        // gives 10 KiB each, and no sockets gives 0.
        return counted > 0 ? (double(with.inUse) - double(before.inUse)) / counted : 0.0;
    };
    int pending = 0, stalled = 0;
    const double perPending = pendingHeap("silent", pending);
    const double perStalled = pendingHeap("stalled", stalled);

    const auto beforeEstablished = heap();
    // The peer keeps 20 sessions open, and their growth in heap is divided by those that
    // succeeded.
    const int established = std::stoi("0" + ask("established " + std::to_string(establishedSample)));
    listener.serveUntil([] { return false; }, std::chrono::milliseconds(200));
    const auto withEstablished = heap();
    ask("close");
    listener.serveUntil([&] { return listener.established() == 0; }, std::chrono::seconds(5));
    const double perEstablished =
        established > 0 ? (double(withEstablished.inUse) - double(beforeEstablished.inUse)) / established : 0;
    // Each pending figure is given as a fraction of an established connection's heap, or 0 when
    // none was measured.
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
        // Opening 10,000 sockets gets 120 s, well beyond the default limit.
        const int opened = std::stoi("0" + ask("silent " + std::to_string(floodSockets), std::chrono::seconds(120)));
        ask("close");
        // The listener waits until its handshake failures have grown by as many as were opened,
        // for at most 30 s. The result only changes the printed note.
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
    // The child is reaped after its command pipe has been closed.
    int status = 0;
    ::waitpid(child, &status, 0);
    return 0;
}
