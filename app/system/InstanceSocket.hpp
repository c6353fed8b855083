#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace quillsway {

// The running instance's door for later starts: a Unix stream socket in the user's runtime
// folder. A later start sends one request word and reads one answer line; nothing else
// passes, so a caller can make the running instance hold nothing.
class InstanceSocket {
public:
    enum class Request {
        show,  // open the panel, if there is one
        where, // only say where the instance runs
    };

    // Where the running instance is: its face ("desktop" or "terminal"), its process and
    // its place (the display, or the terminal's device; empty when it has neither).
    struct Answer {
        std::string face;
        pid_t pid = 0;
        std::string place;
        friend bool operator==(const Answer&, const Answer&) = default;
    };

    // Listens at `path` in a 0700 folder it makes. Only the instance lock's holder calls
    // this, so a socket already there is a dead instance's and is replaced. Throws
    // std::system_error.
    static std::unique_ptr<InstanceSocket> listen(const std::filesystem::path& path);

    // The running instance's answer, or nothing when none listens or it does not answer
    // within `limit`.
    static std::optional<Answer> ask(const std::filesystem::path& path, Request request,
                                     std::chrono::milliseconds limit);

    ~InstanceSocket();
    InstanceSocket(const InstanceSocket&) = delete;
    InstanceSocket& operator=(const InstanceSocket&) = delete;

    // Readable when a caller waits.
    int descriptor() const { return descriptor_; }

    // Takes the waiting callers of this user, reads each one's request for a short
    // while at most and answers it with `reply`; callers of other users are closed.
    void serve(const std::function<Answer(Request)>& reply);

private:
    InstanceSocket(int descriptor, std::filesystem::path path) : descriptor_(descriptor), path_(std::move(path)) {}

    int descriptor_;
    std::filesystem::path path_;
};

} // namespace quillsway
