/*
 * Drives a real AppModel through AppFixture and checks what it persists and the listener it
 * starts, retunes or stops as paired devices, the pairing window and the input switch change. It
 * also covers session, pairing and unpairing flows with tablets connecting over loopback. Most
 * checks poll model state or the captured log with waitUntil, because the store and listener
 * report back through Qt's events and the tablets' io_context. The tests read a "listener start"
 * line as a fresh listener and a "listener keys" line as a key set taken in place. The last suite
 * repeats its steps for each entry of diskFailures on a private tmpfs over the settings folder.
 */
#include "AppFixture.hpp"
#include "MountedFolder.hpp"
#include "RequiredService.hpp"
#include "testing/ManualClock.hpp"

#include <asio/ip/tcp.hpp>

#include <QPointer>
#include <QProcess>

#include <atomic>
#include <thread>

#include <filesystem>
#include <fstream>

namespace quillsway::test {
namespace {

using namespace std::chrono_literals;
using Level = Log::Level;

TEST(AppModel, FirstLaunchStoresAnIdentityAndListensForNothing) {
    AppFixture f;
    auto& model = f.start();
    EXPECT_TRUE(model.inputEnabled());
    EXPECT_EQ(model.preferredPort(), 0);
    EXPECT_TRUE(model.includePeerToPeer());
    EXPECT_TRUE(model.knownDevices().empty());
    EXPECT_FALSE(model.pairingCode());
    EXPECT_TRUE(f.logged(Level::notice, "model init: 0 known device(s), inputEnabled true"));
    // No device key and no pairing code leave nothing to listen for, so the port stays 0.
    EXPECT_TRUE(f.logged(Level::notice, "listener idle: no device keys and no pairing code"));
    EXPECT_EQ(model.port(), 0);
    const auto computerID = model.computerID();
    // The generated identity is stored as its string form under computerIDKey at first launch.
    EXPECT_EQ(SettingsFile::open(f.config())->string(AppModel::computerIDKey), computerID.toString());

    // The identity survives a restart; one that is not an identifier is replaced at once.
    f.model.reset();
    EXPECT_EQ(f.start().computerID(), computerID);
    f.model.reset();
    // The next start must not only use a replacement but also write it back over the bad value.
    SettingsFile::open(f.config())->setString(AppModel::computerIDKey, "not-a-uuid");
    const auto replaced = f.start().computerID();
    EXPECT_NE(replaced, computerID);
    EXPECT_EQ(SettingsFile::open(f.config())->string(AppModel::computerIDKey), replaced.toString());
}

TEST(AppModel, PreferredPortIsClampedIntoTheRangeOfPorts) {
    struct Row {
        std::int64_t preferred;
        std::function<bool(int)> bound;
        const char* logged; // -5 asks, as before, for the system's choice: the listener stays
    };
    // For 70000 the model logs a fresh start with the value as given, e.g. "listener start: 1
    // key(s), port 70000, p2p true", and then binds 65535; for -5 only a keys line appears, and
    // any port above 0 passes.
    const Row rows[] = {
        {70000, [](int port) { return port == 65535; }, "listener start: "},
        {-5, [](int port) { return port > 0; }, "listener keys: "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.preferred);
        AppFixture f;
        auto& model = f.start();
        model.deviceStore()->registerDevice(tabletID, "Pad", tabletKey);
        // The registered key starts the listener first, so the port change acts on a running
        // listener.
        ASSERT_TRUE(f.awaitPort());
        model.setPreferredPort(row.preferred);
        EXPECT_TRUE(f.waitUntil([&] {
            return f.logged(Level::info,
                            row.logged + ("1 key(s), port " + std::to_string(row.preferred)) + ", p2p true");
        }));
        // The ready line must name the port the model now reports, so the model and the bound
        // socket agree.
        EXPECT_TRUE(f.waitUntil([&] {
            return row.bound(model.port()) &&
                   f.loggedSince(0, "listener ready on port " + std::to_string(model.port()));
        }));
    }
}

// Each persisted setting is written and acted on at every assignment, but observers hear
// only of a change.
TEST(AppModel, SettingsAreWrittenAndActedOnAtEveryAssignment) {
    AppFixture f;
    auto& model = f.start();
    model.deviceStore()->registerDevice(tabletID, "Pad", tabletKey);
    ASSERT_TRUE(f.awaitPort());
    int notifications = 0;
    // Counts change signals of the three persisted settings; each assignment below writes back the
    // value it reads, so none may count.
    for (auto changed :
         {&AppModel::preferredPortChanged, &AppModel::includePeerToPeerChanged, &AppModel::inputEnabledChanged}) {
        QObject::connect(&model, changed, [&] { ++notifications; });
    }
    const std::function<void()> assignments[] = {
        [&] { model.setPreferredPort(model.preferredPort()); },
        [&] { model.setIncludePeerToPeer(model.includePeerToPeer()); },
        [&] { model.setInputEnabled(model.inputEnabled()); },
    };
    for (const auto& assign : assignments) {
        // Removing the file first makes its reappearance proof that this very assignment wrote it,
        // and the log since `before` proof that it reached the listener.
        std::filesystem::remove(f.defaultsFile());
        const auto before = f.logLines();
        assign();
        EXPECT_TRUE(std::filesystem::exists(f.defaultsFile()));
        EXPECT_TRUE(f.loggedSince(before, "listener keys: 1 key(s)"));
    }
    EXPECT_EQ(notifications, 0);

    // A real change both notifies once and persists the new value.
    model.setIncludePeerToPeer(false);
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(SettingsFile::open(f.config())->boolean("includePeerToPeer"), false);
}

TEST(AppModel, WhileInputIsOffNothingStartsTheListener) {
    AppFixture f;
    auto& model = f.start();
    model.setInputEnabled(false);
    const auto before = f.logLines();
    // With input off, a port change, a pairing code and a new device must each leave the listener
    // unstarted.
    model.setPreferredPort(4242);
    model.startPairing();
    model.deviceStore()->registerDevice(tabletID, "Pad", tabletKey);
    EXPECT_TRUE(f.waitUntil([&] { return model.knownDevices().size() == 1; }));
    EXPECT_FALSE(f.loggedSince(before, "listener start"));
    EXPECT_EQ(model.port(), 0);

    // Switching input on builds the key set from both.
    model.setInputEnabled(true);
    // The two keys are the pairing code's and the device's, on the port set while input was off.
    EXPECT_TRUE(f.loggedSince(before, "listener start: 2 key(s), port 4242"));
    EXPECT_EQ(SettingsFile::open(f.config())->boolean("inputEnabled"), true);
}

// The listener follows the set of paired devices, not their names or dates, and takes
// each new set in place: it keeps its port.
TEST(AppModel, StoreChangesReachTheRunningListenerInPlace) {
    AppFixture f;
    auto& model = f.start();
    model.deviceStore()->registerDevice(tabletID, "Pad", tabletKey);
    // Waiting for the first start lets the later checks count only changes made in place.
    ASSERT_TRUE(f.waitUntil([&] { return f.loggedSince(0, "listener start: 1 key(s)"); }));
    ASSERT_TRUE(f.awaitPort());
    const auto port = model.port();

    auto before = f.logLines();
    // A rename touches nothing the listener uses, so no listener line of any kind may follow.
    model.deviceStore()->markSeen(tabletID, "Renamed Pad");
    ASSERT_TRUE(f.waitUntil([&] { return model.knownDevices().at(0).name == "Renamed Pad"; }));
    EXPECT_FALSE(f.loggedSince(before, "listener "));

    model.deviceStore()->registerDevice(otherTabletID, "Other Pad", otherTabletKey);
    EXPECT_TRUE(f.waitUntil([&] { return f.loggedSince(before, "listener keys: 2 key(s)"); }));
    before = f.logLines();
    model.unpair(otherTabletID);
    EXPECT_TRUE(f.waitUntil([&] { return f.loggedSince(before, "listener keys: 1 key(s)"); }));
    // Neither the addition nor the removal may restart the listener with two keys; both reach it
    // as keys lines.
    EXPECT_FALSE(f.loggedSince(0, "listener start: 2"));
    // Taking key sets in place keeps the bound port.
    EXPECT_EQ(model.port(), port);
}

// A session that ends takes its mapping and any pending pairing request with it.
TEST(AppModel, EndOfSessionClearsMappingAndPairingRequest) {
    AppFixture f;
    auto& model = f.start();
    auto peer = f.activeSession();
    ASSERT_TRUE(model.mapping());
    // A close from the tablet's side may leave the session idle or failed; either must drop the
    // mapping.
    peer->close();
    EXPECT_TRUE(
        f.waitUntil([&] { return model.state() == SessionState::idle || model.state() == SessionState::failed; }));
    EXPECT_FALSE(model.mapping());

    auto pairing = f.pairingRequest();
    // A pairing request arriving while idle holds the session in awaitingApproval until it is
    // answered.
    ASSERT_EQ(model.state(), SessionState::awaitingApproval);
    pairing->close();
    // Closing the pairing connection withdraws the request.
    EXPECT_TRUE(f.waitUntil([&] { return !model.pairingRequest(); }));
    EXPECT_TRUE(model.state() == SessionState::idle || model.state() == SessionState::failed);
    // The prompt, still open, finds nothing to answer.
    EXPECT_FALSE(model.answerApprovalPrompt(true));
}

TEST(AppModel, StopAllInputWhileInputIsOffStillActs) {
    AppFixture f;
    auto& model = f.start();
    model.setInputEnabled(false);
    // The file is removed so that the value read below comes from this stop, though input was
    // already off.
    std::filesystem::remove(f.defaultsFile());
    model.stopAllInput();
    EXPECT_FALSE(model.inputEnabled());
    EXPECT_EQ(model.lastNotice(), "emergency_stop");
    EXPECT_EQ(SettingsFile::open(f.config())->boolean("inputEnabled"), false);
}

TEST(AppModel, StopAllInputEndsTheSessionAndReleasesEverything) {
    AppFixture f;
    auto& model = f.start();
    auto peer = f.activeSession();
    // A held left button gives stopAllInput something to release.
    peer->send(ButtonEvent{MouseButton::left, ButtonAction::down, 1});
    ASSERT_TRUE(f.waitUntil([&] { return !f.injector->heldButtons().empty(); }));
    model.stopAllInput();
    // The stop drops the peer and shuts the listener although a device is still paired.
    EXPECT_TRUE(f.waitUntil([&] { return !model.peer() && model.port() == 0; }));
    EXPECT_TRUE(f.injector->heldButtons().empty());
    EXPECT_EQ(model.lastNotice(), "emergency_stop");
}

TEST(AppModel, PairingWindowExpiresAndAReplacedWindowCancelsTheOldExpiry) {
    AppFixture f;
    // A 50 ms window lets the test watch a real expiry without a long wait.
    auto& model = f.start([](AppModel::Setup& setup) { setup.pairingWindow = 50ms; });
    // QPointer makes a deleted timer read as null instead of dangling.
    auto expiry = [&] { return QPointer(model.findChild<QTimer*>("pairingTimeout")); };

    // On a loaded machine the window can close before the listener reports its port; the start is
    // queued before the stop either way, so the log shows both.
    const auto before = f.logLines();
    model.startPairing();
    ASSERT_TRUE(f.waitUntil([&] { return f.loggedSince(before, "listener start"); }));
    // Expiry clears the code; with no paired device the listener has no key left and stops.
    EXPECT_TRUE(f.waitUntil([&] { return !model.pairingCode() && model.port() == 0; }));
    EXPECT_TRUE(f.waitUntil([&] { return f.loggedSince(before, "listener idle"); }));

    model.startPairing();
    const auto first = expiry();
    ASSERT_TRUE(first && first->isActive());
    // A new window must stop or delete the first timer, so only the newest window can expire.
    model.startPairing();
    EXPECT_TRUE(!first || !first->isActive());
    const auto second = expiry();
    model.cancelPairing();
    // Cancelling stops the replacing window's timer as well.
    EXPECT_FALSE(second && second->isActive());
}

// The window is five minutes of real time: a clock that goes on while the machine
// sleeps decides, whatever Qt's timers missed meanwhile.
TEST(AppModel, PairingWindowCountsTheTimeTheMachineSlept) {
    AppFixture f;
    // The manual clock is the time that decides expiry; the timer only prompts the model to read
    // it.
    const auto clock = std::make_shared<ManualClock>(1'000'000'000);
    auto& model = f.start([&](AppModel::Setup& setup) { setup.pairingClock = clock; });
    model.startPairing();
    const auto check = [&] {
        // As if the timer had fired now.
        QPointer timer = model.findChild<QTimer*>("pairingTimeout");
        // An interval of at most a second makes the model read the clock often; restarting it with
        // 0 and processing events runs that read now.
        ASSERT_TRUE(timer && timer->isActive() && timer->interval() <= 1000);
        timer->start(0);
        QCoreApplication::processEvents();
    };
    // 299,000 is one second short of the five-minute window in milliseconds, so the code must
    // survive this check and expire after the next 1,000.
    clock->advance(4.0 * 60'000 + 59'000);
    check();
    EXPECT_TRUE(model.pairingCode());
    clock->advance(1'000);
    check();
    EXPECT_FALSE(model.pairingCode());
}

TEST(AppModel, PairingCompletesIntoASessionWithTheNewKeyOnTheListener) {
    AppFixture f;
    auto& model = f.start();
    auto peer = f.pairingRequest();
    // newTabletID is not in the store, so the request replaces nothing.
    EXPECT_FALSE(model.pairingRequest()->replacesPairedDevice);
    const auto before = f.logLines();
    ASSERT_TRUE(model.answerApprovalPrompt(true));
    // Approval sends PairConfirm and closes the pairing window.
    EXPECT_TRUE(f.waitUntil([&] { return peer->has<PairConfirm>() && !model.pairingCode(); }));
    EXPECT_TRUE(f.waitUntil([&] { return model.knownDevices().size() == 1; }));
    // The new device's key joins the running listener in place.
    EXPECT_TRUE(f.waitUntil([&] { return f.loggedSince(before, "listener keys: 1 key(s)"); }));
    EXPECT_EQ(model.knownDevices()[0].name, "New Pad");
    // The pairing connection continues as the new device's session.
    EXPECT_EQ(model.peer()->id, newTabletID);
}

// The moment a tablet has its confirmation, its new key opens the listener on the port
// of the pairing URL, also on a machine kept busy.
TEST(AppModel, AFreshlyPairedTabletConnectsAtOnceWithItsNewKey) {
    AppFixture f;
    auto& model = f.start();
    std::atomic<bool> busy = true;
    std::vector<std::thread> load;
    // Spinning threads, at least two and one per hardware thread, keep every core busy while the
    // rounds run.
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i) {
        load.emplace_back([&] {
            while (busy) {}
        });
    }
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        const auto id = Uuid::random();
        auto pairing = f.pairingRequest(id, "Pad");
        // The port is read before approval: the new key must work on the port the tablet already
        // knows.
        const auto port = model.port();
        ASSERT_TRUE(model.answerApprovalPrompt(true));
        ASSERT_TRUE(f.waitUntil([&] { return pairing->has<PairConfirm>(); }));
        const auto key = pairing->all<PairConfirm>()[0].deviceKey;
        pairing->close();
        // The tablet reconnects with its device identity and the key from PairConfirm.
        TestPeer paired(f.io, *ConnectionFactory::endpoint("127.0.0.1", port), {DeviceKey::deviceIdentity(id), key});
        // Waiting for either outcome lets a refused handshake fail at once instead of at the
        // deadline.
        ASSERT_TRUE(f.waitUntil([&] { return paired.ready || paired.closed(); }));
        EXPECT_TRUE(paired.ready);
        pairing.reset();
        paired.close();
        // Each round waits for the session to end so the next request starts from idle.
        ASSERT_TRUE(f.waitUntil([&] { return !model.peer() && model.state() == SessionState::idle; }));
    }
    busy = false;
    for (auto& thread : load) thread.join();
    // In no round was the listener restarted with two keys: every new key arrived in place.
    EXPECT_FALSE(f.loggedSince(0, "listener start: 2"));
}

// Whichever answers first wins: a prompt answered after the panel finds the request gone.
TEST(AppModel, PromptAnswerAfterThePanelAnsweredIsDropped) {
    AppFixture f;
    auto& model = f.start();
    auto peer = f.pairingRequest();
    // The panel answers first, so the prompt's later approval finds nothing and returns false.
    model.declinePairing();
    EXPECT_FALSE(model.pairingRequest());
    EXPECT_FALSE(model.answerApprovalPrompt(true));
    // Declining closes the tablet's connection and stores no device.
    EXPECT_TRUE(f.waitUntil([&] { return peer->closed(); }));
    EXPECT_TRUE(model.knownDevices().empty());
}

TEST(AppModel, PairingAgainAsAPairedDeviceSaysWhichDeviceItReplaces) {
    AppFixture f;
    auto& model = f.start();
    model.deviceStore()->registerDevice(newTabletID, "Old Pad", tabletKey);
    ASSERT_TRUE(f.waitUntil([&] { return model.knownDevices().size() == 1; }));
    auto peer = f.pairingRequest(newTabletID, "New Pad");
    // The request's id matches a paired device, so it is flagged as a replacement.
    ASSERT_TRUE(model.pairingRequest()->replacesPairedDevice);
    // The name comes from the store, not from the request's "New Pad".
    EXPECT_EQ(model.replacedDeviceName(*model.pairingRequest()), "Old Pad");
    EXPECT_EQ(model.pairingRequestValue().replacedDeviceName, "Old Pad");
}

TEST(AppModel, UnpairingTheConnectedDeviceEndsItsSessionFirst) {
    AppFixture f;
    auto& model = f.start();
    model.deviceStore()->registerDevice(otherTabletID, "Other Pad", otherTabletKey);
    auto peer = f.activeSession();

    // Another device goes; the session stays.
    model.unpair(otherTabletID);
    EXPECT_TRUE(f.waitUntil([&] { return model.knownDevices().size() == 1; }));
    EXPECT_EQ(model.state(), SessionState::active);
    EXPECT_FALSE(peer->has<SessionStop>());

    // Unpairing the connected tablet sends SessionStop with reason "unpaired" before its record
    // and key go.
    model.unpair(tabletID);
    EXPECT_TRUE(f.waitUntil([&] { return peer->has<SessionStop>() && model.knownDevices().empty(); }));
    EXPECT_EQ(peer->all<SessionStop>()[0].reason, "unpaired");
    EXPECT_FALSE(model.deviceStore()->readKey(tabletID));
    // With no key left the listener stops.
    EXPECT_TRUE(f.waitUntil([&] { return model.port() == 0; }));
}

TEST(AppModel, RegainedPermissionReconnectsInputAndReachesTheSession) {
    AppFixture f;
    // With one right missing the model starts untrusted.
    f.permissions = {true, false};
    int reconnects = 0;
    auto& model = f.start([&](AppModel::Setup& setup) {
        // 10 ms checks let the test see each change of rights quickly.
        setup.permissionInterval = 10ms;
        setup.statusInterval = 10ms;
        setup.platform.reconnectInput = [&] { ++reconnects; };
    });
    EXPECT_FALSE(model.lastTrusted());
    f.permissions = {true, true};
    // No reconnect happens before the rights return.
    EXPECT_EQ(reconnects, 0);
    // Regaining both rights makes the model trusted and calls reconnectInput.
    EXPECT_TRUE(f.waitUntil([&] { return model.lastTrusted() && reconnects > 0; }));
    auto peer = f.activeSession();
    // Losing the other right during an active session suspends it.
    f.permissions = {false, true};
    EXPECT_TRUE(f.waitUntil([&] { return model.state() == SessionState::suspended; }));
}

TEST(AppModel, DisplayChangesReachTheCacheBeforeTheSession) {
    AppFixture f;
    auto& model = f.start();
    auto peer = f.activeSession(tabletID, absoluteMapping());
    f.displays = {sideDisplay()};
    // The display cache is updated before this call returns, hence no wait; the session hears of
    // it later through the displays_changed notice.
    model.displayLayoutChanged();
    EXPECT_EQ(model.displays(), f.displays);
    EXPECT_TRUE(f.waitUntil([&] { return model.lastNotice() == "displays_changed"; }));
}

// Broken surroundings are reported and survived; paired devices stay paired.
TEST(AppModel, BadSurroundingsAreReportedAndNothingStoredIsLost) {
    {
        SCOPED_TRACE("damaged settings file");
        AppFixture f;
        std::filesystem::create_directories(f.config());
        // Unparsable settings are moved aside and reported as one problem while defaults apply.
        TemporaryFolder::writeFile(f.defaultsFile(), "{ not json");
        auto& model = f.start();
        ASSERT_EQ(model.problems().size(), 1u);
        EXPECT_NE(model.problems()[0].find("moved to"), std::string::npos);
        EXPECT_TRUE(model.inputEnabled());
        // A setting written after the damage must land in a fresh file.
        model.setPreferredPort(5);
        EXPECT_EQ(SettingsFile::open(f.config())->integer("preferredPort"), 5);
    }
    {
        SCOPED_TRACE("key folder that is not a folder");
        AppFixture f;
        auto& model = f.start();
        model.deviceStore()->registerDevice(tabletID, "Pad", tabletKey);
        f.model.reset();
        std::filesystem::remove_all(f.keys());
        // A plain file where the key folder should be is reported and logged, yet the device
        // listed in the settings stays known.
        TemporaryFolder::writeFile(f.keys(), "");
        auto& again = f.start();
        EXPECT_TRUE(f.waitUntil([&] { return !again.problems().empty(); }));
        EXPECT_TRUE(f.loggedSince(0, "device store: "));
        ASSERT_EQ(again.knownDevices().size(), 1u);
        EXPECT_EQ(again.knownDevices()[0].id, tabletID);
    }
    {
        SCOPED_TRACE("port in use");
        AppFixture f;
        asio::io_context io;
        // Binding port 0 holds a free port on all addresses, which the model is then told to use.
        asio::ip::tcp::acceptor taken(io, {asio::ip::make_address("0.0.0.0"), 0});
        auto& model = f.start();
        model.deviceStore()->registerDevice(tabletID, "Pad", tabletKey);
        ASSERT_TRUE(f.awaitPort());
        model.setPreferredPort(taken.local_endpoint().port());
        // The bind fails, so an error is kept and the port reads 0.
        EXPECT_TRUE(f.waitUntil([&] { return model.listenerError().has_value(); }));
        EXPECT_EQ(model.port(), 0);
        EXPECT_TRUE(f.loggedSince(0, "listener failed: "));
        model.setPreferredPort(0);
        // Going back to 0 clears the error at once, and the listener binds a port the system
        // chooses.
        EXPECT_FALSE(model.listenerError());
        EXPECT_TRUE(f.awaitPort());
    }
}

// The device list goes with a damaged settings file, the keys stay: their tablets are
// known again at once and connect without pairing. An intact file is trusted as it is.
TEST(AppModel, DamagedSettingsGiveBackTheDevicesWhoseKeysRemain) {
    AppFixture f;
    {
        // Keys are written under the tablets' ids as accounts, with no settings entry naming them.
        FileSecretStore keys(f.keys());
        keys.write(tabletKey, tabletID.toString());
        keys.write(otherTabletKey, otherTabletID.toString());
    }
    std::filesystem::create_directories(f.config());
    TemporaryFolder::writeFile(f.defaultsFile(), "{ not json");
    auto& model = f.start();
    // Each key without a settings entry becomes a device named recoveredDeviceName.
    EXPECT_TRUE(f.logged(Level::notice, "device store: recovered 2 paired device(s) from their keys"));
    ASSERT_EQ(model.knownDevices().size(), 2u);
    for (const auto& device : model.knownDevices()) {
        EXPECT_TRUE(device.id == tabletID || device.id == otherTabletID);
        EXPECT_EQ(device.name, AppModel::recoveredDeviceName);
    }
    ASSERT_EQ(model.problems().size(), 1u);
    EXPECT_NE(model.problems()[0].find("moved to"), std::string::npos);
    // Both recovered keys open the listener without any pairing.
    EXPECT_TRUE(f.waitUntil([&] { return f.loggedSince(0, "listener start: 2 key(s)"); }));

    // The hello of a recovered tablet names it again.
    const auto peer = f.activeSession(tabletID);
    // The name in the tablet's hello replaces recoveredDeviceName.
    EXPECT_TRUE(f.waitUntil([&] { return model.deviceStore()->device(tabletID)->name == "Pad"; }));

    f.model.reset();
    // With the settings file intact, an extra key for an unlisted id must not become a device.
    FileSecretStore(f.keys()).write(Bytes(32, 0xC3), newTabletID.toString());
    const auto before = f.logLines();
    auto& again = f.start();
    EXPECT_EQ(again.knownDevices().size(), 2u);
    EXPECT_FALSE(f.loggedSince(before, "device store: recovered"));
}

// Where no program opens the guide, the views learn it and show its path instead.
TEST(PermissionManager, AGuideNoProgramOpensIsReported) {
    application();
    TemporaryFolder bin;
    // Writes an executable xdg-open script into the temporary folder, or leaves none for a null
    // script.
    const auto opener = [&](const char* script) {
        const auto path = bin.path() / "xdg-open";
        std::filesystem::remove(path);
        if (!script) return;
        std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    };
    // A missing opener and one exiting 3 must both be reported; one exiting 0 must not.
    const std::pair<const char*, bool> rows[] = {{nullptr, true}, {"exit 3", true}, {"exit 0", false}};
    const auto path = qgetenv("PATH");
    // PATH holds only the temporary folder, so no other xdg-open can be found.
    qputenv("PATH", QByteArray::fromStdString(bin.path().string()));
    for (const auto& [script, reported] : rows) {
        SCOPED_TRACE(script ? script : "no xdg-open");
        opener(script);
        PermissionManager manager([] { return InputPermissions{true, true}; }, QStringLiteral("/guide.md"));
        bool notOpened = false;
        QObject::connect(&manager, &PermissionManager::guideNotOpened, [&] { notOpened = true; });
        manager.openGuide();
        // The opener is gone once it has run or failed to start.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // Deferred deletes are delivered so a process the manager deleted later leaves its
        // children.
        while (!manager.findChildren<QProcess*>().isEmpty() && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        EXPECT_EQ(notOpened, reported);
    }
    // PATH is restored for the tests that follow.
    qputenv("PATH", path);
}

} // namespace
} // namespace quillsway::test

namespace quillsway::test {
namespace {

// On a full or read-only settings folder nothing unsaved is reported as done: a setting
// shows as not saved until a retry lands, an approval is refused and leaves no key, an
// unpairing is refused and the device stays usable.
TEST(AppModelOnAFailingDisk, NothingUnsavedIsReportedAsDone) {
    // A setting that failed to save shows as a problem beginning "Settings are not saved".
    const auto notSaved = [](const AppModel& model) {
        const auto problems = model.problems();
        return std::any_of(problems.begin(), problems.end(),
                           [](const std::string& text) { return text.starts_with("Settings are not saved"); });
    };
    for (const auto& c : diskFailures) {
        SCOPED_TRACE(c.what);
        AppFixture f;
        // 256 KiB of tmpfs covers only the settings folder; the key folder lies outside it.
        MountedFolder mounted(f.config(), 256 * 1024);
        // Without a private mount namespace the test is skipped by hand and fails under CI.
        QUILLSWAY_REQUIRE_SERVICE(mounted.available(), "a private mount namespace (root)");
        // A 20 ms retry lets the mended disk be noticed quickly.
        auto& model = f.start([](AppModel::Setup& setup) { setup.saveRetryInterval = 20ms; });
        model.deviceStore()->registerDevice(tabletID, "Pad", tabletKey);
        ASSERT_TRUE(f.waitUntil([&] { return model.knownDevices().size() == 1; }));

        c.fail(mounted);
        // The change must show as unsaved while the disk refuses.
        model.setIncludePeerToPeer(false);
        EXPECT_TRUE(notSaved(model));

        auto peer = f.pairingRequest();
        ASSERT_TRUE(model.answerApprovalPrompt(true));
        ASSERT_TRUE(f.waitUntil([&] { return peer->has<PairReject>(); }));
        // Only the settings folder fails, yet approval is refused with keychain_error and the key
        // folder keeps just the first tablet's account.
        EXPECT_EQ(peer->all<PairReject>()[0].reason, "keychain_error");
        EXPECT_EQ(FileSecretStore(f.keys()).accounts(), std::vector<std::string>{tabletID.toString()});
        peer.reset();

        // unpair returns false, and the device stays paired with its key.
        EXPECT_FALSE(model.unpair(tabletID));
        ASSERT_EQ(model.knownDevices().size(), 1u);
        EXPECT_TRUE(model.deviceStore()->readKey(tabletID));
        const auto problems = model.problems();
        EXPECT_TRUE(std::any_of(problems.begin(), problems.end(),
                                [](const std::string& text) { return text.starts_with("Could not unpair"); }));

        c.mend(mounted);
        // After the mend a retry saves the setting and the problem clears with no new assignment.
        EXPECT_TRUE(f.waitUntil([&] { return !notSaved(model); }));
        f.model.reset();
        auto& restarted = f.start();
        // The restart reads the value the retry wrote.
        EXPECT_FALSE(restarted.includePeerToPeer());
        ASSERT_EQ(restarted.knownDevices().size(), 1u);
        EXPECT_EQ(restarted.knownDevices()[0].id, tabletID);
        // The model goes before MountedFolder's destructor unmounts the folder it writes to.
        f.model.reset();
    }
}

} // namespace
} // namespace quillsway::test
