#include "pairing/SettingsFileMetadataStore.hpp"

#include "support/JsonWriter.hpp"
#include "support/Log.hpp"

namespace quillsway {

std::vector<KnownDevice> SettingsFileMetadataStore::load() {
    const auto data = defaults_->data(key_);
    if (!data) return {};
    auto devices = KnownDevice::decodeList(*data);
    if (devices) return std::move(*devices);
    // The next save replaces the entry: its bytes stay beside it for whoever can mend them.
    const auto aside = key_ + ".unreadable";
    if (!defaults_->data(aside)) defaults_->setData(aside, *data);
    Log::error("devices: cannot read the paired device list; starting with none, its bytes are kept as " + aside);
    return {};
}

void SettingsFileMetadataStore::save(const std::vector<KnownDevice>& devices) {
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
