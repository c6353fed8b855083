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
// for a save and see only what is saved. Callbacks run on the calling thread after
// the store's locks are released.
//
// The saved list is the commit point of every change, so a crash at any instant
// leaves the old pairing or the new one. A new key is first stored under the device's
// staged account (its identifier + stagedSuffix), then the list with the key's
// fingerprint is saved, then the key replaces the device's own item and the staged
// one goes. Unpairing saves the list without the entry, then deletes the keys. A key
// counts for an entry only when its fingerprint is the entry's.
class DeviceStore {
public:
    using Clock = std::function<KnownDevice::Timestamp()>;
    using ChangeHandler = std::function<void(const std::vector<KnownDevice>&)>;
    using ErrorHandler = std::function<void(const std::string&)>;

    static constexpr std::string_view stagedSuffix = ".staged";

    // Loads the descriptions once; later changes made by anyone else are not seen.
    DeviceStore(std::unique_ptr<SecretStore> secrets, std::unique_ptr<MetadataStore> metadata,
                Clock now = &KnownDevice::now);

    std::vector<KnownDevice> devices() const;
    std::optional<KnownDevice> device(const Uuid& id) const;

    // Only for a registered device, and only the key its entry's fingerprint names;
    // a failed read goes to onError and returns nothing.
    std::optional<Bytes> readKey(const Uuid& id);
    // The keys that can be read, in list order.
    std::vector<std::pair<Uuid, Bytes>> allKeys();

    // Stores the key, then (re)creates the entry at the end of the list. Throws the
    // secret store's SecretStoreError or the metadata store's error, and then the
    // previous pairing of the device, if any, stands unchanged.
    void registerDevice(const Uuid& id, const std::string& name, std::span<const std::uint8_t> key);
    // Updates lastSeen and, when given and not empty, the name; unknown ids are
    // ignored, a failed save goes to onError and changes nothing.
    void markSeen(const Uuid& id, const std::optional<std::string>& name);
    // Unpairing: saves the list without the entry, then deletes its keys (a key left
    // behind goes at the next reconcile). Throws the metadata store's error, and then
    // the device stays paired.
    void remove(const Uuid& id);
    void removeAll();

    // What reconcile did.
    struct Reconciled {
        std::size_t finished = 0;  // staged keys of saved entries moved into place
        std::size_t dropped = 0;   // entries without their key, removed from the list
        std::size_t deleted = 0;   // keys and staged keys without an entry, deleted
        std::size_t recovered = 0; // keys given an entry because the list was lost
    };
    // Once at start, before the store is used. When the list was read, brings the
    // keys in line with it: an entry's staged key with the entry's fingerprint
    // replaces its item (a change saved just before a crash), an entry whose key is
    // gone or not the one it names is dropped, and a key or staged key without an
    // entry is deleted (a pairing never saved, or an unpairing saved). An item the
    // store cannot read is left alone with its entry. When the list was lost instead,
    // every readable device-length key without an entry gets one named
    // `recoveredName`, paired now and never seen, so its device connects as before.
    // Failures go to onError.
    Reconciled reconcile(const std::string& recoveredName);

    void setOnChange(ChangeHandler handler);
    void setOnError(ErrorHandler handler);

private:
    // Under writers_: saves `devices`, then makes them the cache. Throws what the
    // metadata store throws, and then leaves the cache as it was.
    void commit(std::vector<KnownDevice> devices);
    std::size_t recoverFromKeys(const std::string& name);
    // The failure to report, if any.
    std::optional<std::string> placeKey(const Uuid& id, std::span<const std::uint8_t> key);
    void deleteKeys(const Uuid& id);
    void notify(const std::vector<KnownDevice>& devices);
    void reportError(const std::string& message);

    std::unique_ptr<SecretStore> secrets_;
    std::unique_ptr<MetadataStore> metadata_;
    Clock now_;
    // One change at a time: taken around the secret store calls and the save.
    std::mutex writers_;
    mutable std::mutex lock_;
    std::vector<KnownDevice> cache_;
    bool listLost_ = false;
    ChangeHandler onChange_;
    ErrorHandler onError_;
};

} // namespace quillsway
