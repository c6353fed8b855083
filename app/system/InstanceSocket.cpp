/*
 * Carries one request word and one answer line over a Unix stream socket between the running
 * instance and a later start. listen binds a nonblocking socket at the path. serve is called when
 * that socket is readable and handles a bounded batch of callers from the same uid. ask connects,
 * sends a word and parses the reply. Both sides read through readLine, whose byte limit and
 * deadline bound how much either end buffers and how long it waits.
 */
#include "system/InstanceSocket.hpp"

#include "pairing/AtomicFile.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <poll.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace quillsway {
namespace {

// Each request word ends in the newline that readLine stops at, and both fit within
// longestRequest; a request with no newline in its first 8 bytes is dropped.
constexpr std::string_view showWord = "show\n";
constexpr std::string_view whereWord = "where\n";
// A request is one word; an answer one short line.
constexpr std::size_t longestRequest = 8;
constexpr std::size_t longestAnswer = 512;
// How long the running instance waits for a caller's request, its own thread blocked.
constexpr int requestWaitMs = 200;
// Callers taken per wake-up, so a flood of them cannot hold the event loop.
constexpr int callersPerServe = 8;

// Closes its descriptor when it goes out of scope unless release hands it on; a negative value
// from a failed call is never closed.
class Descriptor {
public:
    explicit Descriptor(int value) : value_(value) {}
    ~Descriptor() {
        if (value_ >= 0) ::close(value_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return value_; }
    int release() { return std::exchange(value_, -1); }

private:
    int value_;
};

std::optional<sockaddr_un> addressOf(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto& text = path.native();
    // sun_path also needs room for the terminating zero, so a path as long as the array is
    // refused.
    if (text.size() >= sizeof address.sun_path) return std::nullopt;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// Reads until a newline, `limit` bytes or the deadline, whichever comes first.
std::optional<std::string> readLine(int descriptor, std::size_t limit, std::chrono::milliseconds wait) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (line.size() < limit && (line.empty() || line.back() != '\n')) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd readable{descriptor, POLLIN, 0};
        // The time left is recomputed each round, so retries and partial reads share one deadline;
        // a timeout or a poll error gives up.
        if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
        char buffer[longestAnswer];
        // Asking for at most limit minus what is already held keeps the line within limit bytes; a
        // zero count means the peer closed.
        const auto count = ::recv(descriptor, buffer, std::min(sizeof buffer, limit - line.size()), MSG_DONTWAIT);
        if (count < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (count <= 0) return std::nullopt;
        line.append(buffer, static_cast<std::size_t>(count));
    }
    if (line.empty() || line.back() != '\n') return std::nullopt;
    return line;
}

std::optional<InstanceSocket::Answer> parseAnswer(std::string_view line) {
    // The line ends in a newline, which is dropped; "desktop 4242 :0" gives face desktop, pid 4242
    // and place :0, "desktop 4242" leaves place empty, and a line with no space is refused.
    line.remove_suffix(1);
    const auto faceEnd = line.find(' ');
    if (faceEnd == std::string_view::npos) return std::nullopt;
    InstanceSocket::Answer answer;
    answer.face = line.substr(0, faceEnd);
    line.remove_prefix(faceEnd + 1);
    const auto pidEnd = line.find(' ');
    const auto pid = line.substr(0, pidEnd);
    // The whole pid field must parse and be positive.
    if (std::from_chars(pid.data(), pid.data() + pid.size(), answer.pid).ptr != pid.data() + pid.size() ||
        answer.pid <= 0) {
        return std::nullopt;
    }
    if (pidEnd != std::string_view::npos) answer.place = line.substr(pidEnd + 1);
    return answer;
}

} // namespace

std::unique_ptr<InstanceSocket> InstanceSocket::listen(const std::filesystem::path& path) {
    AtomicFile::createPrivateFolder(path.parent_path());
    const auto address = addressOf(path);
    if (!address) throw std::system_error(ENAMETOOLONG, std::generic_category(), "cannot listen at " + path.string());
    Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) throw std::system_error(errno, std::generic_category(), "cannot make a socket");
    ::unlink(path.c_str());
    // bind fails when any file is at the path, hence the unlink just before; the backlog is the
    // batch size that serve takes.
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        ::listen(socket.get(), callersPerServe) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot listen at " + path.string());
    }
    return std::unique_ptr<InstanceSocket>(new InstanceSocket(socket.release(), path));
}

InstanceSocket::~InstanceSocket() {
    ::close(descriptor_);
    ::unlink(path_.c_str());
}

void InstanceSocket::serve(const std::function<Answer(Request)>& reply) {
    for (int taken = 0; taken < callersPerServe; ++taken) {
        Descriptor caller(::accept4(descriptor_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        // With the listening socket nonblocking, accept4 fails once no caller waits, which ends
        // the batch early.
        if (caller.get() < 0) return;
        ucred credentials{};
        socklen_t length = sizeof credentials;
        // A caller whose uid differs, or cannot be read, is closed unanswered when caller goes out
        // of scope.
        if (::getsockopt(caller.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
            credentials.uid != ::getuid()) {
            continue;
        }
        const auto request = readLine(caller.get(), longestRequest, std::chrono::milliseconds(requestWaitMs));
        // Only the exact words with their newline, arriving within requestWaitMs, get a reply.
        if (!request || (*request != showWord && *request != whereWord)) continue;
        const auto answer = reply(*request == showWord ? Request::show : Request::where);
        std::string line = answer.face + " " + std::to_string(answer.pid);
        if (!answer.place.empty()) line += " " + answer.place;
        // Cutting to longestAnswer minus one before adding the newline keeps the line within the
        // limit that ask reads with.
        line = line.substr(0, longestAnswer - 1) + "\n";
        // The caller waits for it with room to spare in the socket's buffer.
        [[maybe_unused]] const auto sent = ::send(caller.get(), line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }
}

std::optional<InstanceSocket::Answer> InstanceSocket::ask(const std::filesystem::path& path, Request request,
                                                          std::chrono::milliseconds limit) {
    const auto address = addressOf(path);
    if (!address) return std::nullopt;
    Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0 ||
        ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        return std::nullopt;
    }
    const auto word = request == Request::show ? showWord : whereWord;
    if (::send(socket.get(), word.data(), word.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(word.size())) {
        return std::nullopt;
    }
    const auto line = readLine(socket.get(), longestAnswer, limit);
    if (!line) return std::nullopt;
    return parseAnswer(*line);
}

} // namespace quillsway
