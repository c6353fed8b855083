#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace quillsway::test {

// How a ChildProcess started through pipes runs.
struct ChildProcessOptions {
    std::map<std::string, std::string> environment; // added to this process's, or replacing its entries
    std::string input;                              // its whole standard input
};

// A command-line tool started for the length of a test, stopped by its pid. It inherits
// no descriptor beyond its standard three: the tests' own Asio sockets are not
// close-on-exec, and a listener a child held would outlive the test's own close of it.
class ChildProcess {
public:
    // A program run as a person runs it at a terminal: its standard input, output and error
    // are a pseudo-terminal, and `environment` is its whole environment.
    struct Terminal {
        std::vector<std::string> environment;
    };

    ChildProcess(std::vector<std::string> argv, const Terminal& terminal) {
        std::vector<char*> args;
        for (auto& arg : argv) args.push_back(arg.data());
        args.push_back(nullptr);
        std::vector<std::string> environment = terminal.environment;
        std::vector<char*> env;
        for (auto& entry : environment) env.push_back(entry.data());
        env.push_back(nullptr);
        pid_ = ::forkpty(&output_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            ::close_range(STDERR_FILENO + 1, ~0U, 0);
            ::execve(args[0], args.data(), env.data());
            ::_exit(127);
        }
    }

    // Standard output and error go to one pipe that output() collects; standard input
    // is `options.input`, then its end.
    explicit ChildProcess(std::vector<std::string> argv, ChildProcessOptions options = {}) {
        int outputFds[2];
        int inputFds[2];
        if (::pipe2(outputFds, O_CLOEXEC) != 0) return;
        if (::pipe2(inputFds, O_CLOEXEC) != 0) {
            ::close(outputFds[0]);
            ::close(outputFds[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, inputFds[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, outputFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, outputFds[1], STDERR_FILENO);
        posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
        std::vector<char*> args;
        for (auto& arg : argv) args.push_back(arg.data());
        args.push_back(nullptr);
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text(*entry);
            if (!options.environment.contains(text.substr(0, text.find('=')))) environment.push_back(text);
        }
        for (const auto& [name, value] : options.environment) environment.push_back(name + "=" + value);
        std::vector<char*> env;
        for (auto& entry : environment) env.push_back(entry.data());
        env.push_back(nullptr);
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), env.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(outputFds[1]);
        ::close(inputFds[0]);
        output_ = outputFds[0];
        // Small inputs fit the pipe; closing it gives the program the end of its input.
        if (!options.input.empty()) {
            [[maybe_unused]] const auto written = ::write(inputFds[1], options.input.data(), options.input.size());
        }
        ::close(inputFds[1]);
    }

    ~ChildProcess() {
        stop();
        if (output_ >= 0) {
            ::close(output_);
        }
    }

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Reads the output (standard and error) until it contains `text`, the output ends or time is up.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (collected_.find(text) == std::string::npos) {
            if (!readMore(deadline)) {
                return false;
            }
        }
        return true;
    }

    // The output up to its end (or until the time is up).
    std::string readAll(std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (readMore(deadline)) {}
        return collected_;
    }

    // What it has written so far.
    const std::string& output() const { return collected_; }

    // Reads what arrives within `limit`, so a test can run its own loop between reads.
    void readFor(std::chrono::milliseconds limit) { readMore(std::chrono::steady_clock::now() + limit); }

    // Types on its terminal.
    bool write(std::string_view text) {
        return ::write(output_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

    // Its wait status once it has ended, without waiting; nothing while it runs.
    std::optional<int> ended() {
        int status = 0;
        if (pid_ <= 0 || ::waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
        pid_ = -1;
        return status;
    }

    // Waits for it to end by itself; its exit status, or -1 when it did not exit normally.
    int wait() {
        int status = 0;
        const bool exited = pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status);
        pid_ = -1;
        return exited ? WEXITSTATUS(status) : -1;
    }

    // Sends it a signal, such as SIGSTOP; never to anything else.
    void signal(int number) const {
        if (pid_ > 0) {
            ::kill(pid_, number);
        }
    }

    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    bool readMore(std::chrono::steady_clock::time_point deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd probe{output_, POLLIN, 0};
        if (output_ < 0 || left.count() <= 0 || ::poll(&probe, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        std::array<char, 4096> buffer{};
        const auto got = ::read(output_, buffer.data(), buffer.size());
        if (got <= 0) {
            return false;
        }
        collected_.append(buffer.data(), static_cast<std::size_t>(got));
        return true;
    }

    pid_t pid_ = -1;
    int output_ = -1;
    std::string collected_;
};

} // namespace quillsway::test
