#pragma once

#include "pairing/KnownDevice.hpp"
#include "pairing/MetadataStore.hpp"
#include "pairing/SecretStore.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace quillsway {

// The registry of paired peers: descriptions in a metadata store, keys in a secret
// store, joined by the peer's identifier. Any thread may call it; readers never wait
// for a save. A change returns once it is saved. Callbacks run on the calling thread
// after the store's locks are released.
class DeviceStore {
public:
    using Clock = std::function<KnownDevice::Timestamp()>;
    using ChangeHandler = std::function<void(const std::vector<KnownDevice>&)>;
    using ErrorHandler = std::function<void(const std::string&)>;

    // Loads the descriptions once; later changes made by anyone else are not seen.
    DeviceStore(std::unique_ptr<SecretStore> secrets, std::unique_ptr<MetadataStore> metadata,
                Clock now = &KnownDevice::now);

    std::vector<KnownDevice> devices() const;
    std::optional<KnownDevice> device(const Uuid& id) const;

    // Only for a registered device; a failed read goes to onError and returns nothing.
    std::optional<Bytes> readKey(const Uuid& id);
    // The keys that can be read, in list order.
    std::vector<std::pair<Uuid, Bytes>> allKeys();

    // Stores the key, then (re)creates the entry at the end of the list. Throws the
    // secret store's SecretStoreError, and then changes nothing else.
    void registerDevice(const Uuid& id, const std::string& name, std::span<const std::uint8_t> key);
    // Updates lastSeen and, when given and not empty, the name; unknown ids are ignored.
    void markSeen(const Uuid& id, const std::optional<std::string>& name);
    // For when the descriptions were lost but the keys were not: every readable
    // device-length key without an entry gets one, named `name`, paired now and never
    // seen, so its device connects as before. Returns how many; failures go to onError.
    std::size_t recoverFromKeys(const std::string& name);
    // Unpairing: deletes the key (failures ignored) and the entry; always saves.
    void remove(const Uuid& id);
    void removeAll();

    void setOnChange(ChangeHandler handler);
    void setOnError(ErrorHandler handler);

private:
    // Applies `change` to the cache under the lock and, when it returns true, saves
    // after the lock is released; gives back the list the change produced.
    template <typename Change>
    std::optional<std::vector<KnownDevice>> commit(Change change);
    void save();
    void notify(const std::optional<std::vector<KnownDevice>>& devices);
    void reportError(const std::string& message);

    std::unique_ptr<SecretStore> secrets_;
    std::unique_ptr<MetadataStore> metadata_;
    Clock now_;
    // Keeps a device's key and its entry changing together: taken around the secret
    // store call and the cache update of register and remove.
    std::mutex writers_;
    // Taken before lock_, around one metadata save at a time.
    std::mutex saving_;
    std::uint64_t saved_ = 0;
    mutable std::mutex lock_;
    std::vector<KnownDevice> cache_;
    std::uint64_t changes_ = 0;
    ChangeHandler onChange_;
    ErrorHandler onError_;
};

} // namespace quillsway
