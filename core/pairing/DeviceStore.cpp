/*
 * Keeps the paired-device list and the device keys consistent across two stores. Every change
 * takes writers_, writes or removes keys in the secret store, and commits the new list to the
 * metadata store, which also replaces the in-memory cache under lock_. Readers copy the cache
 * under lock_ only. Change and error callbacks are copied under lock_ and run after both locks are
 * released. reconcile repairs the two stores after a crash, or rebuilds entries from keys when the
 * list could not be loaded.
 */
#include "pairing/DeviceStore.hpp"

#include "pairing/DeviceKey.hpp"
#include "support/Utf8.hpp"

#include <algorithm>
#include <set>

namespace quillsway {
namespace {

std::string stagedAccount(const Uuid& id) { return id.toString() + std::string(DeviceStore::stagedSuffix); }

// The device an item belongs to, whether its own or staged.
std::optional<Uuid> ownerOf(const std::string& account) {
    const auto suffix = DeviceStore::stagedSuffix;
    // The length check keeps an account that is only the suffix from being split into an empty
    // identifier.
    const bool staged = account.size() > suffix.size() && account.ends_with(suffix);
    const auto id = Uuid::parse(staged ? account.substr(0, account.size() - suffix.size()) : account);
    // The round trip accepts only accounts spelled exactly as this store writes them; any other
    // spelling has no owner, and reconcile leaves it alone.
    if (!id || (staged ? stagedAccount(*id) : id->toString()) != account) return std::nullopt;
    return id;
}

// Takes the list by value and returns the filtered copy, so the cache itself is never touched.
std::vector<KnownDevice> without(std::vector<KnownDevice> devices, const Uuid& id) {
    std::erase_if(devices, [&](const KnownDevice& device) { return device.id == id; });
    return devices;
}

} // namespace

DeviceStore::DeviceStore(std::unique_ptr<SecretStore> secrets, std::unique_ptr<MetadataStore> metadata, Clock now)
    : secrets_(std::move(secrets)),
      metadata_(std::move(metadata)),
      now_(std::move(now)) {
    auto loaded = metadata_->load();
    // A failed load leaves the cache empty and makes reconcile rebuild entries from the keys
    // instead of deleting keys that no entry names.
    listLost_ = !loaded;
    if (loaded) cache_ = std::move(*loaded);
}

std::vector<KnownDevice> DeviceStore::devices() const {
    std::lock_guard guard(lock_);
    // Returns a copy, so callers keep a snapshot that later commits do not change.
    return cache_;
}

std::optional<KnownDevice> DeviceStore::device(const Uuid& id) const {
    std::lock_guard guard(lock_);
    const auto found =
        std::find_if(cache_.begin(), cache_.end(), [&](const KnownDevice& device) { return device.id == id; });
    if (found == cache_.end()) return std::nullopt;
    return *found;
}

std::optional<Bytes> DeviceStore::readKey(const Uuid& id) {
    // A key without an entry is never used.
    const auto entry = device(id);
    if (!entry) return std::nullopt;
    try {
        // Between a saved change and its key taking its place, the staged key is the one.
        for (const auto& account : {id.toString(), stagedAccount(id)}) {
            auto key = secrets_->read(account);
            if (key && DeviceKey::fingerprint(*key) == entry->keyFingerprint) return key;
        }
    } catch (const SecretStoreError& error) {
        reportError("secret read failed: " + error.description());
    }
    return std::nullopt;
}

std::vector<std::pair<Uuid, Bytes>> DeviceStore::allKeys() {
    std::vector<std::pair<Uuid, Bytes>> keys;
    // The list is copied once and each readKey takes the lock again, so a device removed in
    // between is skipped.
    for (const auto& entry : devices()) {
        if (auto key = readKey(entry.id)) keys.emplace_back(entry.id, std::move(*key));
    }
    return keys;
}

void DeviceStore::registerDevice(const Uuid& id, const std::string& name, std::span<const std::uint8_t> key) {
    std::optional<std::string> failure;
    {
        std::lock_guard writer(writers_);
        // The key is staged before the list names it. A crash before the commit leaves a staged
        // key whose fingerprint no saved entry has, and reconcile deletes it.
        secrets_->write(key, stagedAccount(id));
        const auto now = now_();
        // Any earlier entry for this id goes, so a re-pair moves the device to the end with fresh
        // timestamps.
        auto devices = without(this->devices(), id);
        devices.push_back({id, Utf8::sanitized(name), now, now, DeviceKey::fingerprint(key)});
        try {
            commit(std::move(devices));
        } catch (...) {
            try {
                secrets_->remove(stagedAccount(id));
            } catch (const SecretStoreError&) {
                // Never used: no entry names it, and reconcile deletes it.
            }
            throw;
        }
        // placeKey runs only after the commit; its failure is reported once the lock is released,
        // because the staged key already serves readKey.
        failure = placeKey(id, key);
    }
    if (failure) reportError(*failure);
    notify(devices());
}

void DeviceStore::markSeen(const Uuid& id, const std::optional<std::string>& name) {
    // The time is taken before writers_, so it can be slightly earlier than the save it goes into.
    const auto now = now_();
    std::optional<std::string> failure;
    {
        std::lock_guard writer(writers_);
        auto devices = this->devices();
        const auto found =
            std::find_if(devices.begin(), devices.end(), [&](const KnownDevice& device) { return device.id == id; });
        // An unknown id returns here with no save and no notification.
        if (found == devices.end()) return;
        found->lastSeen = now;
        if (name && !name->empty()) found->name = Utf8::sanitized(*name);
        try {
            commit(std::move(devices));
        } catch (const std::exception& error) {
            failure = std::string("could not save when a device was last seen: ") + error.what();
        }
    }
    if (failure) {
        reportError(*failure);
        return;
    }
    notify(devices());
}

void DeviceStore::remove(const Uuid& id) {
    {
        std::lock_guard writer(writers_);
        // The list is saved only if the entry exists, but keys are deleted either way, which
        // clears leftovers. A throwing commit skips the deletion, so the device stays paired.
        if (device(id)) commit(without(devices(), id));
        deleteKeys(id);
    }
    notify(devices());
}

void DeviceStore::removeAll() {
    {
        std::lock_guard writer(writers_);
        const auto removed = devices();
        // The empty list is saved before any key goes; if the save throws, every key is kept.
        commit({});
        for (const auto& entry : removed) deleteKeys(entry.id);
    }
    notify(devices());
}

DeviceStore::Reconciled DeviceStore::reconcile(const std::string& recoveredName) {
    Reconciled result;
    if (listLost_) {
        result.recovered = recoverFromKeys(recoveredName);
        return result;
    }
    std::vector<std::string> failures;
    {
        std::lock_guard writer(writers_);
        std::vector<std::string> accounts;
        try {
            // If the accounts cannot be listed, reconcile stops with all counts zero and touches
            // nothing.
            accounts = secrets_->accounts();
        } catch (const SecretStoreError& error) {
            reportError("secret listing failed: " + error.description());
            return result;
        }
        std::vector<KnownDevice> kept;
        std::set<Uuid> keyed;
        for (const auto& entry : devices()) {
            try {
                const auto own = secrets_->read(entry.id.toString());
                const auto staged = secrets_->read(stagedAccount(entry.id));
                const auto names = [&](const std::optional<Bytes>& key) {
                    return key && DeviceKey::fingerprint(*key) == entry.keyFingerprint;
                };
                if (names(own)) {
                    // The own item is right, so any staged item is leftover and goes.
                    if (staged) secrets_->remove(stagedAccount(entry.id));
                } else if (names(staged)) {
                    // Finishes a change saved just before a crash: the staged key becomes the own
                    // item.
                    if (auto failure = placeKey(entry.id, *staged)) failures.push_back(std::move(*failure));
                    ++result.finished;
                } else {
                    // Neither item matches, so the entry is dropped; continue keeps it out of
                    // keyed, and its items are deleted in the loop below.
                    ++result.dropped;
                    continue;
                }
            } catch (const SecretStoreError& error) {
                // An unreadable entry is still kept and keyed, so its items survive the deletion
                // pass.
                failures.push_back("secret read failed: " + error.description());
            }
            kept.push_back(entry);
            keyed.insert(entry.id);
        }
        for (const auto& account : accounts) {
            const auto owner = ownerOf(account);
            // Items of kept entries, and names that no device owns, are skipped.
            if (!owner || keyed.contains(*owner)) continue;
            try {
                secrets_->remove(account);
                ++result.deleted;
            } catch (const SecretStoreError& error) {
                failures.push_back("secret delete failed: " + error.description());
            }
        }
        if (result.dropped > 0) {
            try {
                commit(kept);
            } catch (const std::exception& error) {
                // They can never connect; the next save that succeeds drops them from the file too.
                failures.push_back(std::string("could not save the list without devices whose key is gone: ") +
                                   error.what());
                std::lock_guard guard(lock_);
                // The cache still drops them, so readKey no longer returns keys for them.
                cache_ = kept;
            }
        }
    }
    for (const auto& failure : failures) reportError(failure);
    // Only dropped entries change the list; finished moves and deletions leave it as it was.
    if (result.dropped > 0) notify(devices());
    return result;
}

std::size_t DeviceStore::recoverFromKeys(const std::string& name) {
    std::vector<KnownDevice> recovered;
    std::vector<std::string> failures;
    {
        std::lock_guard writer(writers_);
        std::vector<std::string> accounts;
        try {
            // A failed listing leaves accounts empty, so nothing is recovered and 0 is returned.
            accounts = secrets_->accounts();
        } catch (const SecretStoreError& error) {
            failures.push_back("secret listing failed: " + error.description());
        }
        for (const auto& account : accounts) {
            const auto id = Uuid::parse(account);
            // Staged items are skipped: only an exact identifier spelling counts, and devices
            // already in the list are left alone.
            if (!id || id->toString() != account || device(*id)) continue;
            std::optional<Bytes> key;
            try {
                key = secrets_->read(account);
            } catch (const SecretStoreError& error) {
                failures.push_back("secret read failed: " + error.description());
            }
            // Every key this store wrote has that length; anything else is not ours.
            if (!key || key->size() != DeviceKey::keyLength) continue;
            // Each recovered entry takes its own clock reading and the fingerprint of the key
            // found.
            recovered.push_back({*id, Utf8::sanitized(name), now_(), std::nullopt, DeviceKey::fingerprint(*key)});
        }
        if (!recovered.empty()) {
            auto devices = this->devices();
            devices.insert(devices.end(), recovered.begin(), recovered.end());
            try {
                commit(devices);
            } catch (const std::exception& error) {
                // Their tablets connect meanwhile; the next save that succeeds keeps them.
                failures.push_back(std::string("could not save recovered devices: ") + error.what());
                std::lock_guard guard(lock_);
                cache_ = std::move(devices);
            }
        }
    }
    for (const auto& failure : failures) reportError(failure);
    if (!recovered.empty()) notify(devices());
    return recovered.size();
}

void DeviceStore::setOnChange(ChangeHandler handler) {
    std::lock_guard guard(lock_);
    onChange_ = std::move(handler);
}

void DeviceStore::setOnError(ErrorHandler handler) {
    std::lock_guard guard(lock_);
    onError_ = std::move(handler);
}

// The save comes first, so a throwing save leaves the cache as it was.
void DeviceStore::commit(std::vector<KnownDevice> devices) {
    metadata_->save(devices);
    std::lock_guard guard(lock_);
    cache_ = std::move(devices);
}

// After the list is saved: a failure here leaves the staged key in use until the next
// reconcile moves it.
std::optional<std::string> DeviceStore::placeKey(const Uuid& id, std::span<const std::uint8_t> key) {
    try {
        // The own item is written before the staged one is removed; if the write fails, the staged
        // item remains and readKey still finds it.
        secrets_->write(key, id.toString());
        secrets_->remove(stagedAccount(id));
        return std::nullopt;
    } catch (const SecretStoreError& error) {
        return "could not move a new key into place (" + error.description() + "); the next start does";
    }
}

// After the list is saved without the device: what stays behind is never used.
void DeviceStore::deleteKeys(const Uuid& id) {
    // Both the own and the staged item are removed, and a failure on one does not stop the other.
    for (const auto& account : {id.toString(), stagedAccount(id)}) {
        try {
            secrets_->remove(account);
        } catch (const SecretStoreError&) {
            // Without an entry the key is never offered; reconcile deletes it.
        }
    }
}

void DeviceStore::notify(const std::vector<KnownDevice>& devices) {
    ChangeHandler handler;
    {
        std::lock_guard guard(lock_);
        // The handler is copied under the lock and called outside it, so it can call back into the
        // store without deadlock.
        handler = onChange_;
    }
    if (handler) handler(devices);
}

void DeviceStore::reportError(const std::string& message) {
    ErrorHandler handler;
    {
        std::lock_guard guard(lock_);
        handler = onError_;
    }
    if (handler) handler(message);
}

} // namespace quillsway
