/*
 * Tests three Linux-facing helpers. XdgFolders::resolve is given an injected environment lookup.
 * MachineName::prettyHostname is given file text. InstanceLock::acquire is contested by a real
 * forked process. The two table tests pair each input with its expected result, and std::nullopt
 * there expects no result.
 */
#include "pairing/TemporaryFolder.hpp"
#include "system/InstanceLock.hpp"
#include "system/MachineName.hpp"
#include "system/XdgFolders.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sys/wait.h>
#include <unistd.h>

namespace quillsway {
namespace {

TEST(XdgFolders, VariablesWinAndHomeStandsInForUnsetEmptyOrRelativeOnes) {
    struct Row {
        // std::less<> makes the map transparent, so find can take the string_view the lookup
        // receives without building a std::string.
        std::map<std::string, std::string, std::less<>> environment;
        std::optional<XdgFolders> expected;
    };
    // HOME alone yields the defaults under it. Absolute variables win, and autostart follows the
    // config base. Empty or relative variables fall back to HOME. Without an absolute HOME,
    // resolve returns nothing.
    const Row rows[] = {
        {{{"HOME", "/home/a"}},
         XdgFolders{"/home/a/.config/quillsway", "/home/a/.local/share/quillsway", "/home/a/.local/state/quillsway",
                    "/home/a/.config/autostart"}},
        {{{"HOME", "/home/a"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_DATA_HOME", "/d"}, {"XDG_STATE_HOME", "/s"}},
         XdgFolders{"/c/quillsway", "/d/quillsway", "/s/quillsway", "/c/autostart"}},
        {{{"HOME", "/home/a"}, {"XDG_CONFIG_HOME", ""}, {"XDG_DATA_HOME", "relative"}, {"XDG_STATE_HOME", "s"}},
         XdgFolders{"/home/a/.config/quillsway", "/home/a/.local/share/quillsway", "/home/a/.local/state/quillsway",
                    "/home/a/.config/autostart"}},
        {{{"XDG_CONFIG_HOME", "/c"}}, std::nullopt},
        {{{"HOME", "relative"}}, std::nullopt},
    };
    for (const auto& row : rows) {
        // The lambda stands in for the process environment and returns nullopt for any name the
        // row does not set.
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
        }
    }
}

TEST(MachineName, PrettyHostnameIsReadAsTheShellWould) {
    // The rows expect shell-like reading. Double or single quotes are removed, and a backslash
    // escapes inside double quotes. The last assignment wins. An empty value, a commented line or
    // empty text gives no name.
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
    // acquire fills this out-parameter; in the refused case the child reads the holder's pid from
    // its own Held.
    InstanceLock::Held held;
    auto lock = InstanceLock::acquire(file, held);
    ASSERT_TRUE(lock);

    // Another process, as a second start would be.
    const pid_t child = ::fork();
    // The child tries the same file. It exits 0 only if it is refused and told that its parent,
    // the current holder, holds the lock. _exit skips atexit handlers and static destructors in
    // the forked copy.
    if (child == 0) {
        InstanceLock::Held other;
        const auto refused = InstanceLock::acquire(file, other);
        ::_exit(!refused && other.holder == ::getppid() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Destroying the lock releases it, so the same process can acquire the file again.
    lock.reset();
    EXPECT_TRUE(InstanceLock::acquire(file, held));
}

} // namespace
} // namespace quillsway
