#pragma once

#include "pairing/MetadataStore.hpp"
#include "pairing/UserDefaults.hpp"

#include <memory>
#include <string>

namespace quillsway {

// The device list as one data entry of the user defaults.
class UserDefaultsMetadataStore : public MetadataStore {
public:
    UserDefaultsMetadataStore(std::shared_ptr<UserDefaults> defaults, std::string key)
        : defaults_(std::move(defaults)),
          key_(std::move(key)) {}

    std::vector<KnownDevice> load() override;
    void save(const std::vector<KnownDevice>& devices) override;

private:
    std::shared_ptr<UserDefaults> defaults_;
    std::string key_;
};

} // namespace quillsway
