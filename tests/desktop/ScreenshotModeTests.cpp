#include "ChildProcess.hpp"
#include "SanitizerOptions.hpp"
#include "pairing/DeviceStore.hpp"
#include "pairing/FileSecretStore.hpp"
#include "pairing/PairingCode.hpp"
#include "pairing/SettingsFile.hpp"
#include "pairing/SettingsFileMetadataStore.hpp"
#include "pairing/TemporaryFolder.hpp"

#include <QImage>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace quillsway {
namespace {

using test::ChildProcess;

// The app as a person starts it, with its own settings, keys and runtime folders and no
// display: everything else of the environment is left out.
class ScreenshotMode : public ::testing::Test {
protected:
    ScreenshotMode() {
        std::filesystem::create_directories(runtime());
        std::filesystem::permissions(runtime(), std::filesystem::perms::owner_all);
    }

    std::vector<std::string> command(const std::string& screenshotDirectory) const {
        std::vector<std::string> line{"env",
                                      "-i",
                                      "PATH=/usr/bin:/bin",
                                      "HOME=" + home.path().string(),
                                      "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
                                      "XDG_DATA_HOME=" + (home.path() / "data").string(),
                                      "XDG_RUNTIME_DIR=" + runtime().string(),
                                      "QT_QPA_PLATFORM=offscreen",
                                      "QUILLSWAY_SCREENSHOT_DIR=" + screenshotDirectory};
        for (auto& option : test::sanitizerOptionsNamingQtFrames()) line.push_back(std::move(option));
        line.push_back(QUILLSWAY_COMPUTER);
        return line;
    }

    std::filesystem::path runtime() const { return home.path() / "runtime"; }

    std::vector<KnownDevice> pairedDevices() const {
        DeviceStore store(std::make_unique<FileSecretStore>(home.path() / "data" / "quillsway" / "keys"),
                          std::make_unique<SettingsFileMetadataStore>(
                              SettingsFile::open(home.path() / "config" / "quillsway"), "quillsway.knownDevices"));
        return store.devices();
    }

    TemporaryFolder home;
};

TEST_F(ScreenshotMode, WritesTheFiveViewsInOrderWithAScannableCodeAndLeavesNoDemoDevice) {
    const auto output = home.path() / "not" / "yet" / "there";
    ChildProcess app(command(output.string()));
    ASSERT_TRUE(app.started());
    const auto log = app.readAll(std::chrono::seconds(60));
    ASSERT_EQ(app.wait(), 0) << log;

    // Each file is logged with the size it has, in the designed order.
    const std::regex wrote(R"(screenshot: wrote (\S+) (\d+)x(\d+))");
    std::vector<std::string> files;
    for (std::sregex_iterator line(log.begin(), log.end(), wrote), end; line != end; ++line) {
        const auto& match = *line;
        files.push_back(match[1]);
        const QImage image(QString::fromStdString((output / match[1].str()).string()));
        EXPECT_EQ(image.width(), std::stoi(match[2])) << match[1];
        EXPECT_EQ(image.height(), std::stoi(match[3])) << match[1];
        if (match[1].str().starts_with("settings_")) {
            EXPECT_EQ(image.size(), QSize(620, 480)) << match[1];
        }
    }
    EXPECT_EQ(files, (std::vector<std::string>{"menu_pairing.png", "menu_idle.png", "settings_general.png",
                                               "settings_devices.png", "settings_diagnostics.png"}))
        << log;

    // The code is read back by a scanner nobody here wrote, and carries the port the
    // listener was bound to when the panel was captured.
    // zbarimg's complaints about a missing system bus go elsewhere.
    ChildProcess scanner(
        {"sh", "-c", "exec zbarimg -q --raw \"$1\" 2>/dev/null", "sh", (output / "menu_pairing.png").string()});
    const auto scanned = scanner.readAll();
    ASSERT_EQ(scanner.wait(), 0) << scanned;
    const auto url = scanned.substr(0, scanned.find_first_of("\r\n"));
    const auto payload = PairingCode::Payload::fromURL(url);
    ASSERT_TRUE(payload) << url;
    const auto beforeCapture = log.substr(0, log.find("screenshot: wrote menu_pairing.png"));
    const std::regex ready(R"(ready on port (\d+))");
    std::string lastReady;
    for (std::sregex_iterator line(beforeCapture.begin(), beforeCapture.end(), ready), end; line != end; ++line) {
        lastReady = (*line)[1];
    }
    ASSERT_FALSE(lastReady.empty()) << log;
    EXPECT_EQ(payload->port, std::stoi(lastReady));

    EXPECT_TRUE(pairedDevices().empty());
}

TEST_F(ScreenshotMode, AnEmptyDirectoryStartsTheAppAsUsual) {
    // Without a display the usual app is the terminal one: it answers a command and quits.
    auto line = command("");
    line.insert(line.begin(), {"sh", "-c", "printf 'quit\\n' | \"$@\"", "sh"});
    ChildProcess app(line);
    const auto log = app.readAll(std::chrono::seconds(30));
    EXPECT_EQ(app.wait(), 0) << log;
    EXPECT_NE(log.find("model init"), std::string::npos) << log;
    EXPECT_EQ(log.find("screenshot:"), std::string::npos) << log;
}

} // namespace
} // namespace quillsway
