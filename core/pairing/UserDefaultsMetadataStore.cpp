/*
 * Keeps the known-device list as one data entry of the user defaults. Load treats a missing or
 * undecodable entry as an empty list, and save writes only a list that encoded in full.
 */
#include "pairing/UserDefaultsMetadataStore.hpp"

#include "support/JsonWriter.hpp"
#include "support/Log.hpp"

namespace quillsway {

std::vector<KnownDevice> UserDefaultsMetadataStore::load() {
    const auto data = defaults_->data(key_);
    if (!data) return {};
    auto devices = KnownDevice::decodeList(*data);
    return devices ? std::move(*devices) : std::vector<KnownDevice>{};
}

void UserDefaultsMetadataStore::save(const std::vector<KnownDevice>& devices) {
    Bytes list;
    try {
        list = KnownDevice::encodeList(devices);
    } catch (const JsonWriter::Refused& error) {
        Log::error("devices: kept the previous list: " + std::string(error.what()));
        return;
    }
    defaults_->setData(key_, list);
}

} // namespace quillsway
