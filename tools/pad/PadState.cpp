#include "PadState.hpp"

#include "pairing/AtomicFile.hpp"
#include "pairing/FileSecretStore.hpp"
#include "pairing/UserDefaultsMetadataStore.hpp"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <system_error>

namespace quillsway {
namespace {

constexpr const char* deviceIDKey = "quillsway.padID";
constexpr const char* knownDevicesKey = "quillsway.knownDevices";

std::optional<std::filesystem::path> absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return std::filesystem::path(value);
}

std::string hostName() {
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) != 0 || name[0] == '\0') return "this machine";
    return name.data();
}

} // namespace

std::optional<std::filesystem::path> PadState::folderForThisUser() {
    if (auto state = absoluteVariable("XDG_STATE_HOME")) return *state / "quillsway-pad";
    if (auto home = absoluteVariable("HOME")) return *home / ".local" / "state" / "quillsway-pad";
    return std::nullopt;
}

std::variant<std::unique_ptr<PadState>, std::string> PadState::openForThisUser() {
    const auto folder = folderForThisUser();
    if (!folder) return std::string("no place for this tablet's state: set HOME or XDG_STATE_HOME");
    try {
        return std::make_unique<PadState>(*folder);
    } catch (const std::system_error& error) {
        return "cannot use " + folder->string() + ": " + error.what();
    }
}

PadState::PadState(std::filesystem::path folder)
    : folder_(std::move(folder)),
      defaults_((AtomicFile::createPrivateFolder(folder_), UserDefaults::open(folder_))),
      deviceID_(Uuid::random()),
      deviceName_("quillsway-pad on " + hostName()) {
    if (auto stored = defaults_->string(deviceIDKey); stored && Uuid::parse(*stored)) {
        deviceID_ = *Uuid::parse(*stored);
    } else {
        defaults_->setString(deviceIDKey, deviceID_.toString());
    }
    devices_ = std::make_shared<DeviceStore>(std::make_unique<FileSecretStore>(folder_ / "keys"),
                                             std::make_unique<UserDefaultsMetadataStore>(defaults_, knownDevicesKey));
}

} // namespace quillsway
