/*
 * These tests check the start-at-login switch and the autostart entry behind it. The app model's
 * platform hooks are pointed at an AutostartEntry, so the file's existence is the setting and the
 * switch writes or removes it. The tests cover a failed write, which leaves the setting off with a
 * problem shown until a later change succeeds. They also check that the generated Exec line keeps
 * awkward program paths whole, confirmed by desktop-file-validate where it is installed.
 */
#include "AppFixture.hpp"
#include "ChildProcess.hpp"
#include "system/AutostartEntry.hpp"

#include <fstream>

namespace quillsway::test {
namespace {

constexpr const char* appID = "org.example.Quillsway";

// Both hooks capture the entry by reference, so the entry must outlive every model started with
// them.
AppFixture::Adjust withEntry(const AutostartEntry& entry) {
    return [&entry](AppModel::Setup& setup) {
        setup.platform.startsAtLogin = [&entry] { return entry.exists(); };
        setup.platform.setStartAtLogin = [&entry](bool start) { start ? entry.write() : entry.remove(); };
    };
}

TEST(StartAtLogin, TheSwitchWritesAndRemovesTheEntryWhosePresenceIsTheSetting) {
    AppFixture f;
    // The entry sits under the fixture's home, so the test never touches the real autostart
    // folder.
    const AutostartEntry entry(f.home.path() / "config-home" / "autostart", appID, "/usr/bin/quillsway-computer");
    auto& model = f.start(withEntry(entry));
    EXPECT_FALSE(model.startAtLogin());
    int notifications = 0;
    // Counting notifications shows that one switch change emits startAtLoginChanged exactly once.
    QObject::connect(&model, &AppModel::startAtLoginChanged, [&] { ++notifications; });

    model.setStartAtLogin(true);
    EXPECT_TRUE(model.startAtLogin());
    EXPECT_EQ(notifications, 1);
    ASSERT_TRUE(std::filesystem::exists(entry.path()));
    std::ifstream file(entry.path());
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    EXPECT_EQ(text, AutostartEntry::contents(appID, "/usr/bin/quillsway-computer"));

    // Read back at the next start; a person who deletes the file has switched it off.
    f.model.reset();
    // A fresh model has no stored value and reads the setting from the file's presence alone.
    EXPECT_TRUE(f.start(withEntry(entry)).startAtLogin());
    std::filesystem::remove(entry.path());
    f.model.reset();
    EXPECT_FALSE(f.start(withEntry(entry)).startAtLogin());

    // Switching on and then off in one model must leave no file behind.
    f.model->setStartAtLogin(true);
    f.model->setStartAtLogin(false);
    EXPECT_FALSE(f.model->startAtLogin());
    EXPECT_FALSE(std::filesystem::exists(entry.path()));
}

TEST(StartAtLogin, AFailedChangeLeavesTheSettingAndSaysWhyUntilAChangeSucceeds) {
    AppFixture f;
    const auto folder = f.home.path() / "autostart";
    // A plain file where the folder should be makes the entry's write fail.
    std::ofstream(folder) << "a file where the folder should be";
    const AutostartEntry entry(folder, appID, "/usr/bin/quillsway-computer");
    auto& model = f.start(withEntry(entry));

    model.setStartAtLogin(true);
    // The failed write must not flip the setting, and the reason is shown in the problem text.
    EXPECT_FALSE(model.startAtLogin());
    EXPECT_TRUE(model.problemText().startsWith("Start at login cannot be turned on: "))
        << model.problemText().toStdString();

    // Once the blocking file is gone, the same request succeeds and clears the problem.
    std::filesystem::remove(folder);
    model.setStartAtLogin(true);
    EXPECT_TRUE(model.startAtLogin());
    EXPECT_TRUE(model.problems().empty());
}

// Exec is unescaped as a string, then unquoted, then its % codes expanded: each path must
// come back whole through all three.
TEST(AutostartEntry, AnyProgramPathMakesAnEntryTheDesktopReadsBack) {
    // Each row pairs a path with the Exec line it must produce. Quotes, dollar signs, backquotes
    // and backslashes are escaped, and % is doubled. The last row's bytes are not carried, so the
    // entry falls back to the bare program name.
    const std::pair<std::string, std::string> rows[] = {
        {"/usr/bin/quillsway-computer", R"(Exec="/usr/bin/quillsway-computer")"},
        {"/home/a b/it's (x) #1 & co;/q", R"(Exec="/home/a b/it's (x) #1 & co;/q")"},
        {"/h/\"q\" $HOME `id`/q", R"(Exec="/h/\\"q\\" \\$HOME \\`id\\`/q")"},
        {"/h/back\\slash/100%/q", R"(Exec="/h/back\\\\slash/100%%/q")"},
        {"/h/new\nline\ttab/q", R"(Exec="/h/new\nline\ttab/q")"},
        {"/h/\xff\xfe/q", R"(Exec="quillsway-computer")"},
    };
    TemporaryFolder home;
    for (const auto& [executable, exec] : rows) {
        SCOPED_TRACE(executable);
        const auto text = AutostartEntry::contents(appID, executable);
        // The Exec line must stand whole between newlines, not merely appear inside another line.
        EXPECT_NE(text.find("\n" + exec + "\n"), std::string::npos) << text;

        const AutostartEntry entry(home.path(), appID, executable);
        entry.write();
        // The written file is checked by the desktop's own validator, not only compared with a
        // string.
        ChildProcess validator({"desktop-file-validate", entry.path().string()});
        if (!validator.started()) {
            // On CI a missing validator is a failure. Elsewhere the rest of the test is skipped.
            if (std::getenv("CI") != nullptr) FAIL() << "CI needs desktop-file-validate (scripts/setup.sh)";
            GTEST_SKIP() << "desktop-file-validate is not installed";
        }
        const auto output = validator.readAll();
        EXPECT_EQ(validator.wait(), 0) << output;
        // Both the exit status and the printed text are checked.
        EXPECT_EQ(output.find("error"), std::string::npos) << output;
    }
}

} // namespace
} // namespace quillsway::test
