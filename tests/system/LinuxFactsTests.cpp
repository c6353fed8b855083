#include "pairing/TemporaryFolder.hpp"
#include "system/InstanceLock.hpp"
#include "system/InstanceSocket.hpp"
#include "system/MachineName.hpp"
#include "system/XdgFolders.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quillsway {
namespace {

TEST(XdgFolders, VariablesWinAndHomeStandsInForUnsetEmptyOrRelativeOnes) {
    struct Row {
        std::map<std::string, std::string, std::less<>> environment;
        std::optional<XdgFolders> expected;
    };
    const Row rows[] = {
        {{{"HOME", "/home/a"}},
         XdgFolders{"/home/a/.config/quillsway",
                    "/home/a/.local/share/quillsway",
                    "/home/a/.local/state/quillsway",
                    "/home/a/.config/autostart",
                    {}}},
        {{{"HOME", "/home/a"},
          {"XDG_CONFIG_HOME", "/c"},
          {"XDG_DATA_HOME", "/d"},
          {"XDG_STATE_HOME", "/s"},
          {"XDG_RUNTIME_DIR", "/run/user/1000"}},
         XdgFolders{"/c/quillsway", "/d/quillsway", "/s/quillsway", "/c/autostart", "/run/user/1000/quillsway"}},
        {{{"HOME", "/home/a"},
          {"XDG_CONFIG_HOME", ""},
          {"XDG_DATA_HOME", "relative"},
          {"XDG_STATE_HOME", "s"},
          {"XDG_RUNTIME_DIR", "run"}},
         XdgFolders{"/home/a/.config/quillsway",
                    "/home/a/.local/share/quillsway",
                    "/home/a/.local/state/quillsway",
                    "/home/a/.config/autostart",
                    {}}},
        {{{"XDG_CONFIG_HOME", "/c"}}, std::nullopt},
        {{{"HOME", "relative"}}, std::nullopt},
    };
    for (const auto& row : rows) {
        const auto folders = XdgFolders::resolve([&](std::string_view name) -> std::optional<std::string> {
            const auto found = row.environment.find(name);
            if (found == row.environment.end()) return std::nullopt;
            return found->second;
        });
        EXPECT_EQ(folders.has_value(), row.expected.has_value());
        if (folders && row.expected) {
            EXPECT_EQ(folders->config, row.expected->config);
            EXPECT_EQ(folders->data, row.expected->data);
            EXPECT_EQ(folders->state, row.expected->state);
            EXPECT_EQ(folders->autostart, row.expected->autostart);
            EXPECT_EQ(folders->runtime, row.expected->runtime);
        }
    }
}

TEST(MachineName, PrettyHostnameIsReadAsTheShellWould) {
    const std::pair<std::string, std::optional<std::string>> rows[] = {
        {"PRETTY_HOSTNAME=Desk\n", "Desk"},
        {"ICON_NAME=computer\nPRETTY_HOSTNAME=\"Lena's Desk\"\nCHASSIS=desktop\n", "Lena's Desk"},
        {"PRETTY_HOSTNAME='Quote \"inside\"'", "Quote \"inside\""},
        {"PRETTY_HOSTNAME=\"Back\\\"slash\"", "Back\"slash"},
        {"PRETTY_HOSTNAME=First\nPRETTY_HOSTNAME=Second\n", "Second"},
        {"PRETTY_HOSTNAME=\n", std::nullopt},
        {"# PRETTY_HOSTNAME=Commented\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : rows) EXPECT_EQ(MachineName::prettyHostname(text), expected) << text;
}

TEST(InstanceLock, ASecondHolderIsRefusedAndToldWhoHoldsIt) {
    TemporaryFolder folder;
    const auto file = folder.path() / "instance.lock";
    InstanceLock::Held held;
    auto lock = InstanceLock::acquire(file, held);
    ASSERT_TRUE(lock);

    // Another process, as a second start would be.
    const pid_t child = ::fork();
    if (child == 0) {
        InstanceLock::Held other;
        const auto refused = InstanceLock::acquire(file, other);
        ::_exit(!refused && other.holder == ::getppid() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    lock.reset();
    EXPECT_TRUE(InstanceLock::acquire(file, held));
}

// Serves the door until `done`, for at most five seconds; the requests it saw.
std::vector<InstanceSocket::Request> serveUntil(InstanceSocket& door, const std::function<bool()>& done) {
    std::vector<InstanceSocket::Request> seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        pollfd waiting{door.descriptor(), POLLIN, 0};
        if (::poll(&waiting, 1, 10) <= 0) continue;
        door.serve([&](InstanceSocket::Request request) {
            seen.push_back(request);
            return InstanceSocket::Answer{"terminal", 42, "/dev/pts/3"};
        });
    }
    return seen;
}

TEST(InstanceSocket, ALaterStartGetsOneAnswerAndNothingElseGetsIn) {
    using Request = InstanceSocket::Request;
    TemporaryFolder folder;
    const auto path = folder.path() / "runtime" / "instance.socket";
    EXPECT_FALSE(InstanceSocket::ask(path, Request::show, std::chrono::seconds(1)));

    // What a dead instance left there is replaced.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "left over";
    auto door = InstanceSocket::listen(path);
    EXPECT_EQ(std::filesystem::status(path.parent_path()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);

    for (const auto request : {Request::show, Request::where}) {
        std::optional<InstanceSocket::Answer> answer;
        bool answered = false;
        std::thread caller([&] {
            answer = InstanceSocket::ask(path, request, std::chrono::seconds(5));
            answered = true;
        });
        const auto seen = serveUntil(*door, [&] { return answered; });
        caller.join();
        EXPECT_EQ(seen, std::vector{request});
        EXPECT_EQ(answer, (InstanceSocket::Answer{"terminal", 42, "/dev/pts/3"}));
    }

    // A caller that asks something else, or nothing, is closed unanswered.
    for (const std::string& words : {std::string("open sesame\n"), std::string(), std::string(4096, 'x')}) {
        const int caller = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        ASSERT_EQ(::connect(caller, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        if (!words.empty()) {
            ASSERT_GT(::send(caller, words.data(), words.size(), MSG_NOSIGNAL), 0);
        }
        bool closed = false;
        const auto seen = serveUntil(*door, [&] {
            char byte;
            const auto got = ::recv(caller, &byte, 1, MSG_DONTWAIT);
            closed = got == 0 || (got < 0 && errno == ECONNRESET);
            return closed;
        });
        EXPECT_TRUE(closed) << words.size();
        EXPECT_TRUE(seen.empty());
        ::close(caller);
    }

    door.reset();
    EXPECT_FALSE(std::filesystem::exists(path));
}

} // namespace
} // namespace quillsway
