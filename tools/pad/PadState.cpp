/*
 * Opens the tablet's persistent state. This is a private folder under the user's XDG state
 * directory holding a settings file, where this tablet's id and the metadata of known computers
 * sit under separate keys, plus a keys subfolder for secrets. openForThisUser turns a missing
 * location or a folder error into a message for the user instead of an exception.
 */
#include "PadState.hpp"

#include "system/MachineName.hpp"
#include "system/XdgFolders.hpp"

#include "pairing/AtomicFile.hpp"
#include "pairing/FileSecretStore.hpp"
#include "pairing/SettingsFileMetadataStore.hpp"

#include <system_error>

namespace quillsway {
namespace {

constexpr const char* deviceIDKey = "quillsway.padID";
constexpr const char* knownDevicesKey = "quillsway.knownDevices";

} // namespace

std::variant<std::unique_ptr<PadState>, std::string> PadState::openForThisUser() {
    const auto folders = XdgFolders::forThisUser();
    if (!folders) return std::string("no place for this tablet's state: set HOME or XDG_STATE_HOME");
    const auto folder = folders->state / "pad";
    try {
        return std::make_unique<PadState>(folder);
    } catch (const std::system_error& error) {
        return "cannot use " + folder.string() + ": " + error.what();
    }
}

PadState::PadState(std::filesystem::path folder)
    : folder_(std::move(folder)),
      defaults_((AtomicFile::createPrivateFolder(folder_), SettingsFile::open(folder_))),
      deviceID_(Uuid::random()),
      deviceName_("quillsway-pad on " + MachineName::ofThisComputer()) {
    // A fresh random id is made on every start, but it is stored only when no parseable id exists.
    // After the first run the stored id wins.
    if (auto stored = defaults_->string(deviceIDKey); stored && Uuid::parse(*stored)) {
        deviceID_ = *Uuid::parse(*stored);
    } else {
        defaults_->setString(deviceIDKey, deviceID_.toString());
    }
    devices_ = std::make_shared<DeviceStore>(std::make_unique<FileSecretStore>(folder_ / "keys"),
                                             std::make_unique<SettingsFileMetadataStore>(defaults_, knownDevicesKey));
}

} // namespace quillsway
