#include "pairing/DeviceStore.hpp"

#include "pairing/DeviceKey.hpp"
#include "support/Utf8.hpp"

#include <algorithm>

namespace quillsway {
namespace {

void eraseDevice(std::vector<KnownDevice>& devices, const Uuid& id) {
    std::erase_if(devices, [&](const KnownDevice& device) { return device.id == id; });
}

} // namespace

DeviceStore::DeviceStore(std::unique_ptr<SecretStore> secrets, std::unique_ptr<MetadataStore> metadata, Clock now)
    : secrets_(std::move(secrets)),
      metadata_(std::move(metadata)),
      now_(std::move(now)),
      cache_(metadata_->load()) {}

std::vector<KnownDevice> DeviceStore::devices() const {
    std::lock_guard guard(lock_);
    return cache_;
}

std::optional<KnownDevice> DeviceStore::device(const Uuid& id) const {
    const auto all = devices();
    const auto found = std::find_if(all.begin(), all.end(), [&](const KnownDevice& device) { return device.id == id; });
    if (found == all.end()) return std::nullopt;
    return *found;
}

std::optional<Bytes> DeviceStore::readKey(const Uuid& id) {
    // A key without an entry is never used.
    if (!device(id)) return std::nullopt;
    try {
        return secrets_->read(id.toString());
    } catch (const SecretStoreError& error) {
        reportError("secret read failed: " + error.description());
        return std::nullopt;
    }
}

std::vector<std::pair<Uuid, Bytes>> DeviceStore::allKeys() {
    std::vector<std::pair<Uuid, Bytes>> keys;
    for (const auto& entry : devices()) {
        if (auto key = readKey(entry.id)) keys.emplace_back(entry.id, std::move(*key));
    }
    return keys;
}

void DeviceStore::registerDevice(const Uuid& id, const std::string& name, std::span<const std::uint8_t> key) {
    std::optional<std::vector<KnownDevice>> saved;
    {
        std::lock_guard writer(writers_);
        secrets_->write(key, id.toString());
        const auto now = now_();
        KnownDevice device{id, Utf8::sanitized(name), now, now, DeviceKey::fingerprint(key)};
        saved = commit([&](std::vector<KnownDevice>& devices) {
            eraseDevice(devices, id);
            devices.push_back(std::move(device));
            return true;
        });
    }
    notify(saved);
}

void DeviceStore::markSeen(const Uuid& id, const std::optional<std::string>& name) {
    const auto now = now_();
    notify(commit([&](std::vector<KnownDevice>& devices) {
        const auto found =
            std::find_if(devices.begin(), devices.end(), [&](const KnownDevice& device) { return device.id == id; });
        if (found == devices.end()) return false;
        found->lastSeen = now;
        if (name && !name->empty()) found->name = Utf8::sanitized(*name);
        return true;
    }));
}

std::size_t DeviceStore::recoverFromKeys(const std::string& name) {
    std::vector<KnownDevice> recovered;
    std::vector<std::string> failures;
    std::optional<std::vector<KnownDevice>> saved;
    {
        std::lock_guard writer(writers_);
        std::vector<std::string> accounts;
        try {
            accounts = secrets_->accounts();
        } catch (const SecretStoreError& error) {
            failures.push_back("secret listing failed: " + error.description());
        }
        for (const auto& account : accounts) {
            const auto id = Uuid::parse(account);
            if (!id || device(*id)) continue;
            std::optional<Bytes> key;
            try {
                key = secrets_->read(account);
            } catch (const SecretStoreError& error) {
                failures.push_back("secret read failed: " + error.description());
            }
            // Every key this store wrote has that length; anything else is not ours.
            if (!key || key->size() != DeviceKey::keyLength) continue;
            const auto now = now_();
            recovered.push_back({*id, Utf8::sanitized(name), now, std::nullopt, DeviceKey::fingerprint(*key)});
        }
        saved = commit([&](std::vector<KnownDevice>& devices) {
            devices.insert(devices.end(), recovered.begin(), recovered.end());
            return !recovered.empty();
        });
    }
    for (const auto& failure : failures) reportError(failure);
    notify(saved);
    return recovered.size();
}

void DeviceStore::remove(const Uuid& id) {
    std::optional<std::vector<KnownDevice>> saved;
    {
        std::lock_guard writer(writers_);
        try {
            secrets_->remove(id.toString());
        } catch (const SecretStoreError&) {
            // Unpairing goes on: the entry goes, so the key is never offered again.
        }
        saved = commit([&](std::vector<KnownDevice>& devices) {
            eraseDevice(devices, id);
            return true;
        });
    }
    notify(saved);
}

void DeviceStore::removeAll() {
    std::optional<std::vector<KnownDevice>> saved;
    {
        std::lock_guard writer(writers_);
        for (const auto& entry : devices()) {
            try {
                secrets_->remove(entry.id.toString());
            } catch (const SecretStoreError&) {
                // As in remove: the entries go whatever happens to the keys.
            }
        }
        saved = commit([](std::vector<KnownDevice>& devices) {
            devices.clear();
            return true;
        });
    }
    notify(saved);
}

void DeviceStore::setOnChange(ChangeHandler handler) {
    std::lock_guard guard(lock_);
    onChange_ = std::move(handler);
}

void DeviceStore::setOnError(ErrorHandler handler) {
    std::lock_guard guard(lock_);
    onError_ = std::move(handler);
}

template <typename Change>
std::optional<std::vector<KnownDevice>> DeviceStore::commit(Change change) {
    std::vector<KnownDevice> changed;
    {
        std::lock_guard guard(lock_);
        if (!change(cache_)) return std::nullopt;
        ++changes_;
        changed = cache_;
    }
    save();
    return changed;
}

// One save at a time, each of the newest list, and none once a save that began later
// has written it: the saved list never goes back to an older one, ends equal to the
// cache, and readers never wait for the disk.
void DeviceStore::save() {
    std::lock_guard saving(saving_);
    std::vector<KnownDevice> newest;
    {
        std::lock_guard guard(lock_);
        if (changes_ == saved_) return;
        saved_ = changes_;
        newest = cache_;
    }
    metadata_->save(newest);
}

void DeviceStore::notify(const std::optional<std::vector<KnownDevice>>& devices) {
    if (!devices) return;
    ChangeHandler handler;
    {
        std::lock_guard guard(lock_);
        handler = onChange_;
    }
    if (handler) handler(*devices);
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
