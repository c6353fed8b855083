#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace quillsway::test {

// A command-line program started for the length of a test, stopped by its pid. Its
// standard output and error are collected together; `input` is its standard input.
class ChildProcess {
public:
    struct Options {
        std::map<std::string, std::string> environment; // added to, or replacing, this process's
        std::string input;
    };

    explicit ChildProcess(std::vector<std::string> argv, Options options = {}) {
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
        // Asio's sockets are not close-on-exec: a listener the child inherited would
        // outlive the test's own close of it.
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
        std::vector<char*> envp;
        for (auto& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(outputFds[1]);
        ::close(inputFds[0]);
        output_ = outputFds[0];
        // Small inputs fit the pipe; closing it gives the program its end of input.
        if (!options.input.empty()) {
            [[maybe_unused]] const auto written = ::write(inputFds[1], options.input.data(), options.input.size());
        }
        ::close(inputFds[1]);
    }

    ~ChildProcess() {
        stop();
        if (output_ >= 0) ::close(output_);
    }

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0 || exitCode_.has_value(); }

    // Reads the output (standard and error) until it contains `text`, the output ends or time is up.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (collected_.find(text) == std::string::npos) {
            if (!readMore(deadline)) return false;
        }
        return true;
    }

    // The output up to its end (or until the time is up).
    std::string readAll(std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (readMore(deadline)) {}
        return collected_;
    }

    // Without blocking: takes in what output there is and notes the exit once the
    // program has ended and its output is closed. True when both have happened.
    bool poll() {
        while (readMore(std::chrono::steady_clock::now())) {}
        if (!exitCode_ && outputClosed_ && pid_ > 0) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                pid_ = -1;
            }
        }
        return exitCode_.has_value();
    }

    const std::string& output() const { return collected_; }
    // The exit status (128 + the signal for a killed program), once poll has seen it.
    const std::optional<int>& exitCode() const { return exitCode_; }

    void signal(int number) {
        if (pid_ > 0) ::kill(pid_, number);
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
        if (output_ < 0 || outputClosed_) return false;
        const auto left = std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                     deadline - std::chrono::steady_clock::now()));
        pollfd probe{output_, POLLIN, 0};
        if (::poll(&probe, 1, static_cast<int>(left.count())) <= 0) return false;
        std::array<char, 4096> buffer{};
        const auto got = ::read(output_, buffer.data(), buffer.size());
        if (got <= 0) {
            outputClosed_ = true;
            return false;
        }
        collected_.append(buffer.data(), static_cast<std::size_t>(got));
        return true;
    }

    pid_t pid_ = -1;
    int output_ = -1;
    bool outputClosed_ = false;
    std::optional<int> exitCode_;
    std::string collected_;
};

} // namespace quillsway::test
