#include "pairing/UserDefaultsMetadataStore.hpp"

namespace quillsway {

std::vector<KnownDevice> UserDefaultsMetadataStore::load() {
    const auto data = defaults_->data(key_);
    if (!data) return {};
    auto devices = KnownDevice::decodeList(*data);
    return devices ? std::move(*devices) : std::vector<KnownDevice>{};
}

void UserDefaultsMetadataStore::save(const std::vector<KnownDevice>& devices) {
    defaults_->setData(key_, KnownDevice::encodeList(devices));
}

} // namespace quillsway
