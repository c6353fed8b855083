#pragma once

#include "pairing/DeviceStore.hpp"
#include "pairing/SettingsFile.hpp"
#include "protocol/Uuid.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace quillsway {

// What this tablet keeps between runs, in one private folder (0700), quillsway/pad under
// $XDG_STATE_HOME (~/.local/state when that is unset or relative): its own identity, the
// computers it paired with, and their keys (one 0600 file each).
class PadState {
public:
    // The state of this user, or what the user reads about why it cannot be opened.
    static std::variant<std::unique_ptr<PadState>, std::string> openForThisUser();

    // Creates the folder (0700) and, on first use, this tablet's identity.
    // Throws std::system_error when the folder cannot be made private.
    explicit PadState(std::filesystem::path folder);

    const Uuid& deviceID() const { return deviceID_; }
    const std::string& deviceName() const { return deviceName_; }
    const std::shared_ptr<DeviceStore>& devices() const { return devices_; }

private:
    std::filesystem::path folder_;
    std::shared_ptr<SettingsFile> defaults_;
    Uuid deviceID_;
    std::string deviceName_;
    std::shared_ptr<DeviceStore> devices_;
};

} // namespace quillsway
