#pragma once

#include "pairing/MetadataStore.hpp"
#include "pairing/SettingsFile.hpp"

#include <memory>
#include <string>

namespace quillsway {

// The device list as one data entry of the settings file.
class SettingsFileMetadataStore : public MetadataStore {
public:
    SettingsFileMetadataStore(std::shared_ptr<SettingsFile> defaults, std::string key)
        : defaults_(std::move(defaults)),
          key_(std::move(key)) {}

    std::optional<std::vector<KnownDevice>> load() override;
    // Throws JsonWriter::Refused for a name that is not UTF-8 and the settings file's
    // std::system_error when the file cannot be written.
    void save(const std::vector<KnownDevice>& devices) override;

private:
    std::shared_ptr<SettingsFile> defaults_;
    std::string key_;
};

} // namespace quillsway
