#pragma once

#include "LogCapture.hpp"
#include "model/AppModel.hpp"
#include "pairing/FileSecretStore.hpp"
#include "pairing/TemporaryFolder.hpp"
#include "server/ServerHarness.hpp"
#include "testing/MockInjector.hpp"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

namespace quillsway::test {

inline QCoreApplication& application() {
    // Tests of the views make a GUI application first; the model runs on that one.
    if (auto* existing = QCoreApplication::instance()) return *existing;
    static int argc = 1;
    static char name[] = "app_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// An AppModel on temporary settings and key folders, with the real store, coordinator and
// listener; a MockInjector and given displays and rights stand in for the system. Tablets
// connect over loopback TLS from an io_context the fixture runs beside Qt's events.
class AppFixture {
public:
    using Adjust = std::function<void(AppModel::Setup&)>;

    AppFixture() { application(); }
    ~AppFixture() {
        model.reset();
        // What the app said is the first thing to read when a test fails.
        if (::testing::Test::HasFailure()) {
            for (const auto& [level, text] : log.lines()) std::cerr << "log: " << text << "\n";
        }
    }

    AppModel& start(const Adjust& adjust = {}) {
        AppModel::Setup setup;
        setup.defaults = SettingsFile::open(config());
        setup.secrets = std::make_unique<FileSecretStore>(keys());
        setup.computerName = "Desk";
        setup.appVersion = "1.2";
        setup.platform.injector = injector;
        setup.platform.enumerateDisplays = [this] { return displays; };
        setup.platform.checkPermissions = [this] { return permissions; };
        if (adjust) adjust(setup);
        model = std::make_unique<AppModel>(std::move(setup));
        return *model;
    }

    std::filesystem::path config() const { return home.path() / "config"; }
    std::filesystem::path keys() const { return home.path() / "data" / "keys"; }
    std::filesystem::path defaultsFile() const { return config() / std::string(SettingsFile::fileName); }

    // Runs Qt's events and the tablets' loop until `done`.
    bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            QCoreApplication::processEvents();
            io.restart();
            io.run_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    // Until the listener last started is up: the model's port is then current.
    bool awaitPort() {
        return waitUntil([this] { return model->port() != 0; });
    }

    bool logged(Log::Level level, const std::string& text) {
        const auto lines = log.lines();
        return std::find(lines.begin(), lines.end(), std::pair(level, text)) != lines.end();
    }
    std::size_t logLines() { return log.lines().size(); }
    bool loggedSince(std::size_t from, const std::string& prefix) {
        const auto lines = log.lines();
        return std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end(),
                           [&](const auto& line) { return line.second.starts_with(prefix); });
    }

    std::unique_ptr<TestPeer> connect(SecureTransport::PSK psk) {
        EXPECT_TRUE(awaitPort());
        auto peer =
            std::make_unique<TestPeer>(io, *ConnectionFactory::endpoint("127.0.0.1", model->port()), std::move(psk));
        EXPECT_TRUE(waitUntil([&] { return peer->ready; }));
        return peer;
    }
    // A paired tablet whose session is active with `mapping`.
    std::unique_ptr<TestPeer> activeSession(const Uuid& id = tabletID,
                                            const MappingConfig& mapping = absoluteMapping()) {
        if (!model->deviceStore()->device(id)) model->deviceStore()->registerDevice(id, "Pad", tabletKey);
        EXPECT_TRUE(waitUntil([&] { return model->knownDevices().size() == model->deviceStore()->devices().size(); }));
        auto peer = connect({DeviceKey::deviceIdentity(id), tabletKey});
        peer->send(ServerHarness::hello(id));
        peer->send(mapping);
        peer->send(SessionStart{});
        EXPECT_TRUE(waitUntil([&] { return model->state() == SessionState::active && model->mapping(); }));
        return peer;
    }
    // An unpaired tablet that entered the code shown by a pairing window the model opened.
    std::unique_ptr<TestPeer> pairingRequest(const Uuid& id = newTabletID, const std::string& name = "New Pad") {
        if (!model->pairingCode()) model->startPairing();
        auto peer = connect({std::string(DeviceKey::pairingIdentity), DeviceKey::pairingKey(*model->pairingCode())});
        peer->send(ServerHarness::hello(id, name));
        peer->send(PairRequest{id, name});
        EXPECT_TRUE(waitUntil([&] { return model->pairingRequest().has_value(); }));
        return peer;
    }

    TemporaryFolder home;
    LogCapture log;
    std::shared_ptr<MockInjector> injector = std::make_shared<MockInjector>();
    std::vector<DisplayInfo> displays{mainDisplay()};
    InputPermissions permissions{true, true};
    asio::io_context io;
    std::unique_ptr<AppModel> model;
};

} // namespace quillsway::test
