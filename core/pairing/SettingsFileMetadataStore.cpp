#include "pairing/SettingsFileMetadataStore.hpp"

#include "support/Log.hpp"

namespace quillsway {

std::optional<std::vector<KnownDevice>> SettingsFileMetadataStore::load() {
    // The file's entries are unknown: the list may have been in it.
    if (defaults_->readFailure() || defaults_->movedAsideTo()) return std::nullopt;
    const auto data = defaults_->data(key_);
    if (!data) return std::vector<KnownDevice>{};
    if (auto devices = KnownDevice::decodeList(*data)) return std::move(*devices);
    // The next save replaces the entry: its bytes stay beside it for whoever can mend them.
    const auto aside = key_ + ".unreadable";
    if (!defaults_->data(aside)) defaults_->setData(aside, *data);
    Log::error("devices: cannot read the paired device list; starting with none, its bytes are kept as " + aside);
    return std::nullopt;
}

void SettingsFileMetadataStore::save(const std::vector<KnownDevice>& devices) {
    defaults_->commitData(key_, KnownDevice::encodeList(devices));
}

} // namespace quillsway
