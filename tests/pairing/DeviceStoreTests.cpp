/*
 * Tests DeviceStore. It keeps each paired device as an entry in a metadata list (id, name,
 * pairedAt, lastSeen, key fingerprint) plus a secret item named by the device id, and uses a
 * ".staged" item while a key is replaced. The backends vary: memory, real key files, a settings
 * file, a small mount that fails, and forked processes that exit mid-change. Throughout, the
 * cached list, the saved list and the key items must stay in step. Keys without entries are never
 * used, a change that cannot be saved is refused, and reconcile settles whatever a crash left.
 * KnownDevice's JSON and SettingsFile are also checked to round-trip their bytes exactly.
 */
#include "LogCapture.hpp"
#include "MountedFolder.hpp"
#include "RequiredService.hpp"
#include "RestrictedThread.hpp"
#include "TemporaryFolder.hpp"
#include "pairing/DeviceKey.hpp"
#include "pairing/DeviceStore.hpp"
#include "pairing/FileSecretStore.hpp"
#include "pairing/SettingsFileMetadataStore.hpp"
#include "testing/InMemoryMetadataStore.hpp"
#include "testing/InMemorySecretStore.hpp"

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <iostream>
#include <latch>
#include <random>
#include <rapidjson/document.h>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quillsway {
namespace {

using namespace std::chrono;

const auto first = *Uuid::parse("11111111-1111-4111-8111-111111111111");
const auto second = *Uuid::parse("22222222-2222-4222-8222-222222222222");
// Keys of distinct fill, so each has its own fingerprint.
const Bytes keyA(32, 0xA1), keyB(32, 0xB2), keyC(32, 0xC3);
// The fixed instant the test clocks count from.
const KnownDevice::Timestamp start = sys_days{year{2026} / 3 / 1} + hours(12);

// A thread's name for a device. Built piece by piece: GCC 12 at -O3 warns falsely on
// a literal + std::to_string.
std::string nameOf(char prefix, int thread) {
    std::string name(1, prefix);
    name += std::to_string(thread);
    return name;
}

// The device list as it is in the defaults file now.
std::optional<std::vector<KnownDevice>> devicesInFile(const std::filesystem::path& config, const std::string& entry) {
    // Reads the settings file itself, not the store, so the result is what a restart would load.
    // It is nullopt when the entry is missing or is not data, and decodeList decides the rest.
    const auto text = TemporaryFolder::readFile(config / SettingsFile::fileName);
    const auto entries = SettingsFile::decode(Bytes(text.begin(), text.end()));
    if (!entries || !entries->contains(entry)) return std::nullopt;
    const auto* list = std::get_if<Bytes>(&entries->find(entry)->second);
    if (list == nullptr) return std::nullopt;
    return KnownDevice::decodeList(*list);
}

// A store over in-memory backends whose clock advances one second per reading.
// Hands every call to a store the test keeps.
class ForwardingSecrets : public SecretStore {
public:
    // DeviceStore takes ownership of its SecretStore. This wrapper lets a second store use the
    // fixture's items without taking them from the first.
    explicit ForwardingSecrets(SecretStore& target) : target_(target) {}
    std::optional<Bytes> read(const std::string& account) override { return target_.read(account); }
    void write(std::span<const std::uint8_t> secret, const std::string& account) override {
        target_.write(secret, account);
    }
    void remove(const std::string& account) override { target_.remove(account); }
    std::vector<std::string> accounts() override { return target_.accounts(); }

private:
    // The target must outlive this wrapper.
    SecretStore& target_;
};

struct DeviceStoreInMemory : testing::Test {
    DeviceStoreInMemory() {
        // The raw pointers are kept before ownership moves to the store. They stay valid while
        // store lives.
        auto secretStore = std::make_unique<InMemorySecretStore>();
        auto metadataStore = std::make_unique<InMemoryMetadataStore>();
        secrets = secretStore.get();
        metadata = metadataStore.get();
        store = std::make_unique<DeviceStore>(std::move(secretStore), std::move(metadataStore),
                                              [this] { return start + seconds(++ticks); });
        store->setOnChange([this](const std::vector<KnownDevice>& devices) { changes.push_back(devices); });
        store->setOnError([this](const std::string& message) { errors.push_back(message); });
    }

    InMemorySecretStore* secrets;
    InMemoryMetadataStore* metadata;
    std::unique_ptr<DeviceStore> store;
    int ticks = 0;
    std::vector<std::vector<KnownDevice>> changes;
    std::vector<std::string> errors;
};

TEST_F(DeviceStoreInMemory, ReRegistrationReplacesTheEntryAtTheEndOfTheList) {
    store->registerDevice(first, "Old name", keyA);
    store->registerDevice(second, "Second", keyB);
    // Re-registering removes first's entry and appends a new one, so first moves after second. It
    // takes the third reading, start + 3 s, for both pairedAt and lastSeen.
    store->registerDevice(first, "New name", keyC);

    const KnownDevice expectedSecond{second, "Second", start + seconds(2), start + seconds(2),
                                     DeviceKey::fingerprint(keyB)};
    const KnownDevice expectedFirst{first, "New name", start + seconds(3), start + seconds(3),
                                    DeviceKey::fingerprint(keyC)};
    const std::vector<KnownDevice> expected{expectedSecond, expectedFirst};
    EXPECT_EQ(store->devices(), expected);
    EXPECT_EQ(metadata->load(), expected);
    // One notification per registration, the re-registration included.
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes.back(), expected);
    EXPECT_EQ(store->readKey(first), keyC);
    EXPECT_EQ(store->device(first), expectedFirst);
    EXPECT_EQ(store->device(*Uuid::parse("33333333-3333-4333-8333-333333333333")), std::nullopt);
    const std::vector<std::pair<Uuid, Bytes>> keys{{second, keyB}, {first, keyC}};
    // allKeys follows the list's order, not the order of registration.
    EXPECT_EQ(store->allKeys(), keys);
}

TEST_F(DeviceStoreInMemory, MarkSeenUpdatesOnlyKnownDevices) {
    store->registerDevice(first, "Tablet", keyA);
    metadata->save({}); // so that any later save shows
    // An unknown id is ignored: nothing is saved and no one is notified.
    store->markSeen(second, "Intruder");
    EXPECT_TRUE(metadata->load()->empty());
    EXPECT_EQ(changes.size(), 1u);

    // An empty name or no name keeps the old one. Each call still counts as a sighting and a
    // change.
    store->markSeen(first, "");
    store->markSeen(first, std::nullopt);
    EXPECT_EQ(store->device(first)->name, "Tablet");
    store->markSeen(first, "Renamed");
    const auto device = *store->device(first);
    EXPECT_EQ(device.name, "Renamed");
    EXPECT_EQ(device.pairedAt, start + seconds(1));
    // start + 5 s: the registration took reading 1, and each of the four markSeen calls took one
    // more, the unknown id's call included.
    EXPECT_EQ(device.lastSeen, start + seconds(5));
    EXPECT_EQ(metadata->load(), store->devices());
    EXPECT_EQ(changes.size(), 4u);
}

// Whatever a crash left between the steps of a change, reconcile leaves each device
// with the key its entry names, or without its entry, and no key without an entry.
TEST_F(DeviceStoreInMemory, ReconcileKeepsOnlyPairingsWhoseKeyTheListNames) {
    // id(n) fills the first group with digit n, so each case has its own device.
    const auto id = [](int n) { return *Uuid::parse(std::string(8, char('0' + n)) + "-1111-4111-8111-111111111111"); };
    const auto staged = [](const Uuid& device) { return device.toString() + ".staged"; };
    const Bytes oldKey(32, 0x01), newKey(32, 0x02);
    struct Case {
        const char* what;
        bool listed;                          // an entry naming newKey
        std::optional<Bytes> own, stagedItem; // the items found
        bool kept;
    };
    const Case cases[] = {
        {"settled pairing", true, newKey, std::nullopt, true},
        {"crash after moving the key, before deleting the staged one", true, newKey, newKey, true},
        {"crash after saving a re-pairing, before moving its key", true, oldKey, newKey, true},
        {"crash after saving a first pairing, before moving its key", true, std::nullopt, newKey, true},
        {"key gone", true, std::nullopt, std::nullopt, false},
        {"key that is not the listed one", true, oldKey, std::nullopt, false},
        {"crash before saving a first pairing", false, std::nullopt, newKey, false},
        {"crash after saving an unpairing", false, newKey, std::nullopt, false},
        {"crash after deleting one key of an unpairing", false, std::nullopt, oldKey, false},
    };
    std::vector<KnownDevice> listed;
    for (int n = 0; n < static_cast<int>(std::size(cases)); ++n) {
        const auto& c = cases[n];
        // Every listed entry names newKey's fingerprint, so only an item holding newKey can
        // complete it.
        if (c.listed) listed.push_back({id(n), c.what, start, std::nullopt, DeviceKey::fingerprint(newKey)});
        if (c.own) secrets->write(*c.own, id(n).toString());
        if (c.stagedItem) secrets->write(*c.stagedItem, staged(id(n)));
    }
    // An account that is not a device id must come through reconcile untouched.
    secrets->write(Bytes(4, 0), "not a device");
    DeviceStore reopened(std::make_unique<ForwardingSecrets>(*secrets),
                         std::make_unique<InMemoryMetadataStore>(listed));

    const auto result = reopened.reconcile("Recovered");
    // finished counts the two cases whose staged newKey completes a listed entry. dropped counts
    // the two listed entries with no usable newKey. recovered stays 0 because the list was
    // readable.
    EXPECT_EQ(result.finished, 2u);
    EXPECT_EQ(result.dropped, 2u);
    EXPECT_EQ(result.deleted, 4u);
    EXPECT_EQ(result.recovered, 0u);
    std::vector<std::string> accounts{"not a device"};
    for (int n = 0; n < static_cast<int>(std::size(cases)); ++n) {
        const auto& c = cases[n];
        EXPECT_EQ(reopened.device(id(n)).has_value(), c.kept) << c.what;
        EXPECT_EQ(reopened.readKey(id(n)), c.kept ? std::optional(newKey) : std::nullopt) << c.what;
        if (c.kept) accounts.push_back(id(n).toString());
    }
    std::sort(accounts.begin(), accounts.end());
    EXPECT_EQ(secrets->accounts(), accounts);
    // A second reconcile finds nothing left to delete.
    EXPECT_EQ(reopened.reconcile("Recovered").deleted, 0u);
}

// When the list itself is lost, the keys are what is left of the pairings: each
// readable device key gets an entry back, and nothing is deleted.
TEST(DeviceStoreRecovery, ALostListGivesOrphanedKeysTheirEntriesBack) {
    TemporaryFolder temporary;
    const auto keys = temporary.path() / "keys";
    auto defaults = SettingsFile::open(temporary.path() / "config");
    const std::string entry = "quillsway.knownDevices";
    // Not valid JSON, so the list loads as lost and reconcile rebuilds it from the keys.
    const std::string broken = "[{";
    defaults->setData(entry, Bytes(broken.begin(), broken.end()));
    FileSecretStore(keys).write(keyB, second.toString());
    // A 16-byte item under a device id, and a staged item, are not given entries: only keyB's item
    // is recovered.
    FileSecretStore(keys).write(Bytes(16, 1), "33333333-3333-4333-8333-333333333333");
    FileSecretStore(keys).write(keyC, first.toString() + ".staged");

    DeviceStore store(std::make_unique<FileSecretStore>(keys),
                      std::make_unique<SettingsFileMetadataStore>(defaults, entry), [] { return start; });
    const auto result = store.reconcile("Recovered");
    EXPECT_EQ(result.recovered, 1u);
    EXPECT_EQ(result.deleted, 0u);
    const std::vector<KnownDevice> expected{{second, "Recovered", start, std::nullopt, DeviceKey::fingerprint(keyB)}};
    EXPECT_EQ(store.devices(), expected);
    EXPECT_EQ(devicesInFile(temporary.path() / "config", entry), expected);
    // All three items remain, including the two that got no entry.
    EXPECT_EQ(FileSecretStore(keys).accounts().size(), 3u);
}

TEST_F(DeviceStoreInMemory, RemovingSavesTheListThenDeletesTheKeys) {
    store->registerDevice(first, "One", keyA);
    store->registerDevice(second, "Two", keyB);
    const auto stranger = *Uuid::parse("33333333-3333-4333-8333-333333333333");
    secrets->write(keyC, stranger.toString());
    // Removing a device that has no entry still deletes its item and saves the list. That counts
    // as a change, taking changes from 2 to 3.
    store->remove(stranger);
    EXPECT_EQ(secrets->read(stranger.toString()), std::nullopt);
    EXPECT_EQ(metadata->load(), store->devices());
    EXPECT_EQ(changes.size(), 3u);

    store->remove(first);
    EXPECT_EQ(secrets->read(first.toString()), std::nullopt);
    ASSERT_EQ(store->devices().size(), 1u);
    EXPECT_EQ(store->devices()[0].id, second);

    store->registerDevice(first, "One", keyA);
    store->removeAll();
    EXPECT_TRUE(store->devices().empty());
    EXPECT_TRUE(metadata->load()->empty());
    EXPECT_EQ(secrets->read(first.toString()), std::nullopt);
    EXPECT_EQ(secrets->read(second.toString()), std::nullopt);
    // Six notifications: two registrations, the stranger's removal, first's removal, its
    // re-registration, and removeAll.
    ASSERT_EQ(changes.size(), 6u);
    EXPECT_TRUE(changes.back().empty());
    EXPECT_TRUE(errors.empty());
}

TEST_F(DeviceStoreInMemory, KeysWithoutEntriesAreNeverUsed) {
    secrets->write(keyA, first.toString());
    // An item with no entry behind it is never read out, so a key planted beside the store cannot
    // be used.
    EXPECT_EQ(store->readKey(first), std::nullopt);
    EXPECT_TRUE(store->allKeys().empty());
}

TEST_F(DeviceStoreInMemory, CallbacksMayCallBackIntoTheStore) {
    std::vector<std::size_t> seen;
    // The callback reads from and registers into the store it is called from. seen {1, 2} shows
    // the nested registration completed and notified in turn, with nothing blocked.
    store->setOnChange([&](const std::vector<KnownDevice>& devices) {
        seen.push_back(store->devices().size());
        if (devices.size() == 1) store->registerDevice(second, "From the callback", keyB);
    });
    store->registerDevice(first, "One", keyA);
    EXPECT_EQ(seen, (std::vector<std::size_t>{1, 2}));
}

// In-memory metadata whose next save can be held until the test lets it go, so what
// happens while a slow disk sync is under way shows.
class HeldSaves : public MetadataStore {
public:
    std::optional<std::vector<KnownDevice>> load() override { return std::vector<KnownDevice>{}; }
    // With a hold requested, the save says it is holding and blocks until release. Clearing
    // holdNext_ first makes the hold apply to that one save only.
    void save(const std::vector<KnownDevice>& devices) override {
        std::unique_lock guard(lock_);
        if (holdNext_) {
            holdNext_ = false;
            holding_ = true;
            changed_.notify_all();
            // Waits with the lock released, so release and waitUntilHolding can take it.
            changed_.wait(guard, [&] { return !holding_; });
        }
        saved_.push_back(devices);
    }

    void holdNext() {
        std::lock_guard guard(lock_);
        holdNext_ = true;
    }
    void waitUntilHolding() {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [&] { return holding_; });
    }
    void release() {
        std::lock_guard guard(lock_);
        holding_ = false;
        changed_.notify_all();
    }
    std::vector<std::vector<KnownDevice>> saved() {
        std::lock_guard guard(lock_);
        return saved_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool holdNext_ = false;
    bool holding_ = false;
    std::vector<std::vector<KnownDevice>> saved_;
};

// While one save is held: readers go on and see the list last saved, never the one
// not yet on disk; the next change waits its turn, so saves never go back.
TEST(DeviceStoreSaves, ReadersSeeOnlySavedListsAndNeverWaitForASave) {
    auto metadata = std::make_unique<HeldSaves>();
    auto& saves = *metadata;
    DeviceStore store(std::make_unique<InMemorySecretStore>(), std::move(metadata));
    // This first save is not held, because holdNext comes after. It becomes saved[0].
    store.registerDevice(first, "Tablet", keyA);

    saves.holdNext();
    // markSeen runs on its own thread so its save can block inside HeldSaves.
    std::thread slow([&] { store.markSeen(first, "Slow"); });
    saves.waitUntilHolding();
    auto reader = std::async(std::launch::async, [&] { return store.device(first)->name; });
    // Bounds only a hang: a reader blocked behind the save never returns until release.
    const bool readWhileHeld = reader.wait_for(seconds(10)) == std::future_status::ready;
    // later's change must queue behind the held save. saved[2] being "Later" shows it did not
    // overtake.
    std::thread later([&] { store.markSeen(first, "Later"); });
    if (readWhileHeld) {
        // The reader sees the old name: the cache takes a change only once it is saved.
        EXPECT_EQ(reader.get(), "Tablet");
    }
    saves.release();
    slow.join();
    later.join();

    EXPECT_TRUE(readWhileHeld);
    const auto saved = saves.saved();
    // Three saves: the registration, "Slow", then "Later".
    ASSERT_EQ(saved.size(), 3u);
    EXPECT_EQ(saved[1][0].name, "Slow");
    EXPECT_EQ(saved[2], store.devices());
    EXPECT_EQ(saved[2][0].name, "Later");
}

// Real key files, with things planted where a key file belongs to make the file
// system fail.
struct DeviceStoreWithKeyFiles : testing::Test {
    DeviceStoreWithKeyFiles() {
        store = std::make_unique<DeviceStore>(std::make_unique<FileSecretStore>(keys),
                                              std::make_unique<InMemoryMetadataStore>());
        store->setOnChange([this](const std::vector<KnownDevice>&) { ++changes; });
        store->setOnError([this](const std::string& message) { errors.push_back(message); });
    }
    // A directory where a key file belongs makes opening that file fail, here with EISDIR.
    void plantDirectory(const std::string& account) { std::filesystem::create_directories(keys / account); }

    TemporaryFolder temporary;
    // Declared after temporary, so temporary's path exists when this is built.
    std::filesystem::path keys = temporary.path() / "keys";
    std::unique_ptr<DeviceStore> store;
    int changes = 0;
    std::vector<std::string> errors;
};

TEST_F(DeviceStoreWithKeyFiles, AFailedKeyWriteChangesNothing) {
    store->registerDevice(first, "One", keyA);
    // The directory sits at the ".staged" name, so the new key's first write fails. This shows
    // keys are written there before moving into place.
    plantDirectory(second.toString() + ".staged");
    try {
        store->registerDevice(second, "Two", keyB);
        FAIL() << "the write should fail";
    } catch (const SecretStoreError& error) {
        EXPECT_EQ(error, SecretStoreError::osStatus(EISDIR));
    }
    ASSERT_EQ(store->devices().size(), 1u);
    // Only the first registration notified. The failed one left the list as it was.
    EXPECT_EQ(changes, 1);
}

TEST_F(DeviceStoreWithKeyFiles, MissingKeysAreSkippedQuietlyAndFailedReadsReported) {
    store->registerDevice(first, "One", keyA);
    store->registerDevice(second, "Two", keyB);
    // A missing key file reads as nothing, and no error is reported.
    std::filesystem::remove(keys / first.toString());
    EXPECT_EQ(store->readKey(first), std::nullopt);
    EXPECT_TRUE(errors.empty());

    std::filesystem::remove(keys / second.toString());
    plantDirectory(second.toString());
    EXPECT_EQ(store->readKey(second), std::nullopt);
    // A directory in place of the key is a real read failure, reported through onError.
    EXPECT_EQ(errors, (std::vector<std::string>{"secret read failed: osStatus(21)"}));
    EXPECT_TRUE(store->allKeys().empty());
    // allKeys tries both listed devices: first's missing file stays quiet, and second's directory
    // adds the second error.
    EXPECT_EQ(errors.size(), 2u);

    // An unregistered device's item is not even read.
    const auto stranger = *Uuid::parse("33333333-3333-4333-8333-333333333333");
    plantDirectory(stranger.toString());
    EXPECT_EQ(store->readKey(stranger), std::nullopt);
    EXPECT_EQ(errors.size(), 2u);

    store->remove(second); // the delete fails; unpairing goes on
    store->removeAll();
    EXPECT_TRUE(store->devices().empty());
    // Neither the failed delete nor removeAll added an error message.
    EXPECT_EQ(errors.size(), 2u);
}

// Once the new key file is in place the registration has happened, even when the
// folder cannot be synced afterwards: the caller, the list and the file agree.
TEST_F(DeviceStoreWithKeyFiles, AKeyInPlaceIsRegisteredThoughTheFolderSyncFails) {
    store->registerDevice(first, "One", keyA);
    LogCapture log;
    // On this thread every open with O_DIRECTORY fails with EIO. That blocks syncing the keys
    // folder but not writing the files.
    RestrictedThread::withFailingOpens(O_DIRECTORY, EIO, [&] {
        store->registerDevice(first, "One again", keyB);
        store->registerDevice(second, "Two", keyC);
    });
    EXPECT_EQ(store->readKey(first), keyB);
    EXPECT_EQ(store->readKey(second), keyC);
    EXPECT_EQ(store->device(first)->name, "One again");
    // Three changes: the first registration and both registrations made while syncing failed.
    EXPECT_EQ(changes, 3);
    const auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    // Each logged line is an error about syncing. Nothing else went wrong.
    for (const auto& [level, text] : lines) {
        EXPECT_EQ(level, Log::Level::error);
        EXPECT_NE(text.find("sync"), std::string::npos) << text;
    }
}

TEST(KnownDeviceJson, HasTheDocumentedLayout) {
    const KnownDevice withoutLastSeen{first, "Tab \"1\"", sys_days{year{2001} / 1 / 1} + seconds(100), std::nullopt,
                                      "ABCD EF01 2345"};
    KnownDevice seen = withoutLastSeen;
    seen.id = second;
    // pairedAt falls 1.5 s before the reference day that 100 s counts from, so it is written as
    // -1.5.
    seen.pairedAt = sys_days{year{2000} / 12 / 31} + hours(23) + minutes(59) + seconds(58) + milliseconds(500);
    seen.lastSeen = sys_days{year{2026} / 3 / 1} + microseconds(123456);
    const auto json = KnownDevice::encodeList({withoutLastSeen, seen});

    rapidjson::Document document;
    document.Parse(reinterpret_cast<const char*>(json.data()), json.size());
    ASSERT_TRUE(document.IsArray() && document.Size() == 2);
    const auto& object = document[0];
    EXPECT_EQ(object.MemberCount(), 4u);
    EXPECT_STREQ(object["id"].GetString(), "11111111-1111-4111-8111-111111111111");
    EXPECT_STREQ(object["name"].GetString(), "Tab \"1\"");
    EXPECT_EQ(object["pairedAt"].GetDouble(), 100.0);
    EXPECT_STREQ(object["keyFingerprint"].GetString(), "ABCD EF01 2345");
    EXPECT_FALSE(object.HasMember("lastSeen"));
    EXPECT_EQ(document[1]["pairedAt"].GetDouble(), -1.5);
    // Timestamps are seconds from the same reference day. 9190 whole days times 86400 s gives
    // 794016000, plus 0.123456 s.
    EXPECT_EQ(document[1]["lastSeen"].GetDouble(), 794016000.123456);

    // Decoding gives back both devices exactly, down to the microsecond.
    EXPECT_EQ(KnownDevice::decodeList(json), (std::vector<KnownDevice>{withoutLastSeen, seen}));
}

// Written as exact decimals, timestamps read back as themselves wherever a double can
// tell microseconds apart, and beyond that settle after one reading, never drifting.
TEST(KnownDeviceJson, TimestampsSurviveTheListExactlyAndNeverDrift) {
    // at(us) counts microseconds from the same reference day the list uses.
    const auto at = [](std::int64_t us) {
        return KnownDevice::Timestamp(sys_days{year{2001} / 1 / 1}) + microseconds(us);
    };
    const auto roundTrip = [&](KnownDevice::Timestamp t) {
        const auto list = KnownDevice::decodeList(KnownDevice::encodeList({{first, "T", t, t, "F"}}));
        EXPECT_TRUE(list && list->size() == 1);
        return list ? (*list)[0].pairedAt : KnownDevice::Timestamp{};
    };
    // Just under 2^33 seconds either way, a double's step is 2^-20 s, about 0.95 µs. Half a step
    // is below half a microsecond, so the nearest microsecond is still the one written.
    const std::int64_t exact[] = {0,
                                  1,
                                  -1,
                                  -1'500'000,
                                  999'999,
                                  4'301'490'177'237'000,
                                  4'301'490'177'237'001,
                                  (std::int64_t{1} << 33) * 1'000'000 - 1,
                                  -(std::int64_t{1} << 33) * 1'000'000 + 1};
    for (const auto us : exact) EXPECT_EQ(roundTrip(at(us)), at(us)) << us;
    // Beyond 2^33 seconds a step exceeds a microsecond, so the value may move once and then must
    // stay put.
    for (const std::int64_t us : {std::int64_t{9'000'000'000'000'001}, std::int64_t{-987'654'321'123'457'000}}) {
        const auto settled = roundTrip(at(us));
        const double seconds = std::fabs(static_cast<double>(us) / 1e6);
        // Half the gap to the next double at that many seconds, in microseconds. The settled value
        // may be off by that, plus one microsecond of rounding.
        const double halfStepUs = (std::nextafter(seconds, 2 * seconds) - seconds) / 2 * 1e6;
        EXPECT_LE(static_cast<double>(std::abs((settled - at(us)).count())), halfStepUs + 1) << us;
        EXPECT_EQ(roundTrip(settled), settled) << us;
    }
}

TEST(KnownDeviceJson, ReadsWhatOtherWritersMayStoreAndRefusesTheRest) {
    // Unknown keys such as "extra" are ignored. A null lastSeen reads as absent. pairedAt may be a
    // whole number or a fraction.
    const std::string good =
        R"([{"id":"11111111-1111-4111-8111-111111111111","name":"A","pairedAt":100,"keyFingerprint":"F","extra":[1]},
            {"id":"22222222-2222-4222-8222-222222222222","name":"B","pairedAt":1.25,"lastSeen":null,"keyFingerprint":"G"}])";
    const auto devices = KnownDevice::decodeList({reinterpret_cast<const std::uint8_t*>(good.data()), good.size()});
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->size(), 2u);
    EXPECT_EQ((*devices)[0].pairedAt, sys_days{year{2001} / 1 / 1} + seconds(100));
    EXPECT_EQ((*devices)[0].lastSeen, std::nullopt);
    EXPECT_EQ((*devices)[1].pairedAt, sys_days{year{2001} / 1 / 1} + milliseconds(1250));

    // Refused cases: empty text, a non-array, a non-object element, a bad id, a missing name, a
    // string or out-of-range timestamp, a non-number lastSeen, and a lone low surrogate in a name.
    const std::string bad[] = {
        "",
        "{}",
        "[1]",
        R"([{"id":"not-a-uuid","name":"A","pairedAt":1,"keyFingerprint":"F"}])",
        R"([{"id":"11111111-1111-4111-8111-111111111111","pairedAt":1,"keyFingerprint":"F"}])",
        R"([{"id":"11111111-1111-4111-8111-111111111111","name":"A","pairedAt":"1","keyFingerprint":"F"}])",
        R"([{"id":"11111111-1111-4111-8111-111111111111","name":"A","pairedAt":1e300,"keyFingerprint":"F"}])",
        R"([{"id":"11111111-1111-4111-8111-111111111111","name":"A","pairedAt":1,"lastSeen":true,"keyFingerprint":"F"}])",
        R"([{"id":"11111111-1111-4111-8111-111111111111","name":"\udc00","pairedAt":1,"keyFingerprint":"F"}])",
    };
    for (const auto& text : bad) {
        EXPECT_FALSE(KnownDevice::decodeList({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}))
            << text;
    }
}

// Bytes of a defaults file as stored by earlier versions: they load, and writing the
// loaded values gives the same bytes back.
TEST(KnownDeviceJson, AStoredFileLoadsAndIsWrittenBackUnchanged) {
    const std::string list =
        R"([{"id":"11111111-1111-4111-8111-111111111111","name":"Zoë's \"iPad\" /☃","pairedAt":794059200.123457,)"
        R"("keyFingerprint":"ABCD EF01 2345"},{"id":"22222222-2222-4222-8222-222222222222","name":"Tab\t2",)"
        R"("pairedAt":-1.5,"lastSeen":794102400.000001,"keyFingerprint":"0000 0000 0001"}])";
    // The list is stored as a data entry. The large double, the integer beyond what a double holds
    // exactly, and 0.1 check that numbers keep their exact form.
    const std::string file =
        R"({"big":1e300,"count":-9007199254740993,"inputEnabled":true,"quillsway.knownDevices":{"data":")"
        "W3siaWQiOiIxMTExMTExMS0xMTExLTQxMTEtODExMS0xMTExMTExMTExMTEiLCJuYW1lIjoiWm/DqydzIFwiaVBhZFwiIC/imIMiLCJwYWly"
        "ZWRBdCI6Nzk0MDU5MjAwLjEyMzQ1Nywia2V5RmluZ2VycHJpbnQiOiJBQkNEIEVGMDEgMjM0NSJ9LHsiaWQiOiIyMjIyMjIyMi0yMjIyLTQy"
        "MjItODIyMi0yMjIyMjIyMjIyMjIiLCJuYW1lIjoiVGFiXHQyIiwicGFpcmVkQXQiOi0xLjUsImxhc3RTZWVuIjo3OTQxMDI0MDAuMDAwMDAx"
        "LCJrZXlGaW5nZXJwcmludCI6IjAwMDAgMDAwMCAwMDAxIn1d"
        R"("},"quillsway.macID":"9F3C2E1A-0B4D-4C5E-8F6A-7B8C9D0E1F2A","ratio":0.1})";
    const auto bytes = [](const std::string& text) { return Bytes(text.begin(), text.end()); };

    const auto entries = SettingsFile::decode(bytes(file));
    ASSERT_TRUE(entries);
    const SettingsFile::Entries expectedEntries{
        {"big", 1e300},
        {"count", std::int64_t{-9007199254740993}},
        {"inputEnabled", true},
        {"quillsway.knownDevices", bytes(list)},
        {"quillsway.macID", std::string("9F3C2E1A-0B4D-4C5E-8F6A-7B8C9D0E1F2A")},
        {"ratio", 0.1},
    };
    EXPECT_EQ(*entries, expectedEntries);
    // Encoding what was decoded must give the file back byte for byte.
    EXPECT_EQ(SettingsFile::encode(*entries), bytes(file));

    const std::vector<KnownDevice> expectedDevices{
        {first, "Zoë's \"iPad\" /\u2603", sys_days{year{2026} / 3 / 1} + hours(12) + microseconds(123457), std::nullopt,
         "ABCD EF01 2345"},
        {second, "Tab\t2", sys_days{year{2000} / 12 / 31} + hours(23) + minutes(59) + seconds(58) + milliseconds(500),
         sys_days{year{2026} / 3 / 2} + microseconds(1), "0000 0000 0001"},
    };
    EXPECT_EQ(KnownDevice::decodeList(bytes(list)), expectedDevices);
    EXPECT_EQ(KnownDevice::encodeList(expectedDevices), bytes(list));
}

TEST(SettingsFileMetadataStore, AnUnreadableEntryLoadsAsLostAndOutlivesTheNextSave) {
    TemporaryFolder temporary;
    auto defaults = SettingsFile::open(temporary.path());
    SettingsFileMetadataStore metadata(defaults, "quillsway.knownDevices");
    // A missing entry loads as an empty list, not as a lost one.
    EXPECT_EQ(metadata.load(), std::vector<KnownDevice>{});
    const std::string text = "[{\"id\":";
    const Bytes invalid(text.begin(), text.end());
    defaults->setData("quillsway.knownDevices", invalid);
    // An entry that cannot be decoded loads as lost, which is what leads reconcile to recover from
    // keys.
    EXPECT_EQ(metadata.load(), std::nullopt);
    metadata.save({{Uuid::random(), "Tab", sys_days{year{2026} / 3 / 1}, std::nullopt, "0000 0000 0001"}});
    EXPECT_EQ(metadata.load()->size(), 1u);
    // Saving keeps the unreadable bytes under the ".unreadable" name instead of overwriting them.
    EXPECT_EQ(SettingsFile::open(temporary.path())->data("quillsway.knownDevices.unreadable"), invalid);
}

// Registering, marking and removing from several threads leaves the files, read back
// by fresh objects, equal to the store's list, with every listed device's key file
// matching its fingerprint.
TEST(DeviceStoreOnFiles, ConcurrentChangesLeaveThePersistedListEqualToTheCache) {
    TemporaryFolder temporary;
    const auto config = temporary.path() / "config";
    const auto data = temporary.path() / "data";
    const std::string entry = "quillsway.knownDevices";
    std::vector<Uuid> ids;
    for (int i = 0; i < 3; ++i) ids.push_back(Uuid::random());

    DeviceStore store(std::make_unique<FileSecretStore>(data),
                      std::make_unique<SettingsFileMetadataStore>(SettingsFile::open(config), entry));
    FileSecretStore keys(data);
    // 15 rounds of four threads, each making six random changes among three ids. The latch
    // releases them together.
    for (unsigned round = 0; round < 15; ++round) {
        std::latch start(4);
        std::vector<std::thread> threads;
        for (unsigned t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                // Each round's choices are fixed by round and thread, though the interleaving is
                // not.
                std::minstd_rand random(round * 4 + t + 1);
                start.arrive_and_wait();
                for (int i = 0; i < 6; ++i) {
                    const auto& id = ids[random() % ids.size()];
                    switch (random() % 3) {
                    case 0: store.registerDevice(id, nameOf('T', t), DeviceKey::generate()); break;
                    case 1: store.markSeen(id, nameOf('S', t)); break;
                    default: store.remove(id); break;
                    }
                }
            });
        }
        for (auto& thread : threads) thread.join();

        const auto cached = store.devices();
        // After every round, the file a restart would read equals the cache.
        ASSERT_EQ(devicesInFile(config, entry), cached) << "round " << round;
        for (const auto& device : cached) {
            const auto key = keys.read(device.id.toString());
            ASSERT_TRUE(key) << device.id.toString();
            // Each listed device's key file matches the fingerprint its entry names.
            EXPECT_EQ(DeviceKey::fingerprint(*key), device.keyFingerprint);
        }
    }
}

// Registrations and removals of one device started at the same moment: whichever
// comes last decides both the key file and the entry.
TEST(DeviceStoreOnFiles, SimultaneousChangesOfOneDeviceKeepKeyAndEntryTogether) {
    TemporaryFolder temporary;
    const auto data = temporary.path() / "data";
    DeviceStore store(std::make_unique<FileSecretStore>(data), std::make_unique<InMemoryMetadataStore>());
    FileSecretStore keys(data);
    for (int round = 0; round < 20; ++round) {
        std::latch start(4);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                // Even threads register and odd ones remove, except in every fifth round, where
                // all four register.
                if (t % 2 == 0 || round % 5 == 0) {
                    store.registerDevice(first, nameOf('T', t), DeviceKey::generate());
                } else {
                    store.remove(first);
                }
            });
        }
        for (auto& thread : threads) thread.join();
        // Whichever thread won, a remaining entry's file holds the key the entry names.
        if (const auto device = store.device(first)) {
            const auto key = keys.read(first.toString());
            ASSERT_TRUE(key) << "round " << round;
            ASSERT_EQ(DeviceKey::fingerprint(*key), device->keyFingerprint) << "round " << round;
        }
    }
}

} // namespace
} // namespace quillsway

namespace quillsway {
namespace {

// The settings folder on a small file system that fills up or turns read-only: no
// change that cannot be saved is reported as done, each leaves the old pairing working,
// and what was reported stays true after a restart.
TEST(DeviceStoreOnAFailingDisk, ChangesThatCannotBeSavedAreRefusedAndLeaveTheOldPairing) {
    for (const auto& c : test::diskFailures) {
        SCOPED_TRACE(c.what);
        TemporaryFolder temporary;
        const auto config = temporary.path() / "config";
        const auto keys = temporary.path() / "keys";
        // A 256 KiB file system over the config folder, so filling it up or making it read-only
        // affects only the settings. The keys sit outside it.
        test::MountedFolder mounted(config, 256 * 1024);
        QUILLSWAY_REQUIRE_SERVICE(mounted.available(), "a private mount namespace (root)");
        const std::string entry = "quillsway.knownDevices";
        const auto open = [&] {
            return std::make_unique<DeviceStore>(
                std::make_unique<FileSecretStore>(keys),
                std::make_unique<SettingsFileMetadataStore>(SettingsFile::open(config), entry));
        };
        auto store = open();
        std::vector<std::string> errors;
        store->setOnError([&](const std::string& message) { errors.push_back(message); });
        store->registerDevice(first, "Paired", keyA);
        store->registerDevice(second, "Other", keyB);
        const auto before = store->devices();

        c.fail(mounted);
        // Each change that needs the list saved throws and leaves everything as it was. Even the
        // key items, still writable outside the mount, are not changed.
        EXPECT_ANY_THROW(store->registerDevice(*Uuid::parse("33333333-3333-4333-8333-333333333333"), "New", keyC));
        EXPECT_ANY_THROW(store->registerDevice(first, "Paired again", keyC));
        EXPECT_ANY_THROW(store->remove(second));
        // markSeen does not throw. Across the four calls, onError receives exactly one message.
        store->markSeen(first, "Renamed");
        EXPECT_EQ(errors.size(), 1u);
        EXPECT_EQ(store->devices(), before);
        EXPECT_EQ(store->readKey(first), keyA);
        EXPECT_EQ(store->readKey(second), keyB);
        // No staged or new item is left behind: just the two original accounts.
        EXPECT_EQ(FileSecretStore(keys).accounts(), (std::vector<std::string>{first.toString(), second.toString()}));

        // A setting saved later must not carry a refused change into the file.
        c.mend(mounted);
        ASSERT_TRUE(SettingsFile::open(config)->setInteger("later", 1));
        store.reset();
        auto restarted = open();
        // A restart finds nothing to delete, since the refused changes left no stray items.
        EXPECT_EQ(restarted->reconcile("Recovered").deleted, 0u);
        EXPECT_EQ(restarted->devices(), before);
        EXPECT_EQ(restarted->readKey(first), keyA);
        restarted->remove(second);
        // Once the disk is mended, a removal is saved, and a fresh store sees it.
        EXPECT_EQ(open()->devices().size(), 1u);
    }
}

} // namespace
} // namespace quillsway

namespace quillsway {
namespace {

// Ends the process, as kill -9 would, just before the n-th change either store makes.
struct CrashPoint {
    // Counts down one per step. The step that takes it to zero ends the process first.
    int remaining;
    void reached() {
        // _exit skips destructors and buffered writes, as a kill would. Status 9 tells a crash
        // from a run that finished.
        if (--remaining == 0) ::_exit(9);
    }
};

class CrashingSecrets : public FileSecretStore {
public:
    CrashingSecrets(std::filesystem::path folder, CrashPoint& crash)
        : FileSecretStore(std::move(folder)),
          crash_(crash) {}
    // Only writes and removes count as steps. Reads pass through.
    void write(std::span<const std::uint8_t> secret, const std::string& account) override {
        crash_.reached();
        FileSecretStore::write(secret, account);
    }
    void remove(const std::string& account) override {
        crash_.reached();
        FileSecretStore::remove(account);
    }

private:
    CrashPoint& crash_;
};

class CrashingMetadata : public SettingsFileMetadataStore {
public:
    CrashingMetadata(std::shared_ptr<SettingsFile> defaults, CrashPoint& crash)
        : SettingsFileMetadataStore(std::move(defaults), "quillsway.knownDevices"),
          crash_(crash) {}
    // A metadata save counts as a step, on the same CrashPoint as the key changes.
    void save(const std::vector<KnownDevice>& devices) override {
        crash_.reached();
        SettingsFileMetadataStore::save(devices);
    }

private:
    CrashPoint& crash_;
};

// A crash before any change of pairing, re-pairing or unpairing: the next start,
// after reconciling, has the old pairing or the new one, each with its own key and no
// other key left behind.
TEST(DeviceStoreCrashes, EveryCrashPointLeavesTheOldOrTheNewPairing) {
    const auto third = *Uuid::parse("33333333-3333-4333-8333-333333333333");
    const std::string entry = "quillsway.knownDevices";
    struct Case {
        const char* what;
        std::function<void(DeviceStore&)> change;
        Uuid subject;
        std::optional<Bytes> before, after; // the subject's key, absent when not paired
    };
    const Case cases[] = {
        {"pairing", [&](DeviceStore& store) { store.registerDevice(third, "New", keyC); }, third, std::nullopt, keyC},
        {"re-pairing", [](DeviceStore& store) { store.registerDevice(first, "Again", keyC); }, first, keyA, keyC},
        {"unpairing", [](DeviceStore& store) { store.remove(second); }, second, keyB, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int crashes = 0;
        std::set<bool> outcomes;
        // Point 1 crashes before the first step, point 2 before the second, and so on. A point
        // past the last step lets the change finish, which ends the loop.
        for (int point = 1;; ++point) {
            TemporaryFolder temporary;
            const auto config = temporary.path() / "config";
            const auto keys = temporary.path() / "keys";
            {
                // This store is scoped so it is gone before the fork, leaving two settled pairings
                // on disk.
                DeviceStore store(std::make_unique<FileSecretStore>(keys),
                                  std::make_unique<SettingsFileMetadataStore>(SettingsFile::open(config), entry));
                store.registerDevice(first, "First", keyA);
                store.registerDevice(second, "Second", keyB);
            }

            // Forking confines the crash to the child, so the test can inspect what it left.
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                // One CrashPoint shared by both stores, so the count runs across key and metadata
                // steps in the order they happen.
                CrashPoint crash{point};
                DeviceStore store(std::make_unique<CrashingSecrets>(keys, crash),
                                  std::make_unique<CrashingMetadata>(SettingsFile::open(config), crash));
                // _exit(0) after the change keeps the child from running the rest of the test
                // program.
                c.change(store);
                ::_exit(0);
            }
            int status = 0;
            ::waitpid(child, &status, 0);
            ASSERT_TRUE(WIFEXITED(status));
            const bool crashed = WEXITSTATUS(status) == 9;

            DeviceStore restarted(std::make_unique<FileSecretStore>(keys),
                                  std::make_unique<SettingsFileMetadataStore>(SettingsFile::open(config), entry));
            restarted.reconcile("Recovered");
            const auto key = restarted.readKey(c.subject);
            EXPECT_TRUE(key == c.before || key == c.after) << "crash point " << point;
            // An entry exists exactly when its key does.
            EXPECT_EQ(restarted.device(c.subject).has_value(), key.has_value()) << "crash point " << point;
            if (!crashed) {
                // A change that finished must have the new pairing.
                EXPECT_EQ(key, c.after);
            }
            // Records whether this point gave the new pairing, for the check after the loop.
            outcomes.insert(key == c.after);
            std::vector<std::string> expectedAccounts;
            for (const auto& device : restarted.devices()) {
                if (device.id != c.subject) {
                    // The other devices keep working keys whatever the crash did to the subject.
                    EXPECT_TRUE(restarted.readKey(device.id)) << device.name;
                }
                expectedAccounts.push_back(device.id.toString());
            }
            std::sort(expectedAccounts.begin(), expectedAccounts.end());
            // Every remaining item belongs to a listed device. No staged or orphaned key survives
            // reconcile.
            EXPECT_EQ(FileSecretStore(keys).accounts(), expectedAccounts) << "crash point " << point;
            if (!crashed) break;
            ++crashes;
        }
        EXPECT_GE(crashes, 2) << "every change takes more than one step";
        // Points before the decisive step must keep the old pairing, and later ones the new.
        EXPECT_EQ(outcomes, (std::set<bool>{false, true})) << "some crash points keep the old pairing, others the new";
        std::cout << c.what << ": " << crashes << " crash points, each restart old or new\n";
    }
}

} // namespace
} // namespace quillsway
