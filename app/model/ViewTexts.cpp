#include "model/ViewTexts.hpp"

#include <utility>

namespace quillsway {
namespace {

// The one table of texts whose designed wording states something false on Linux. The
// rights are the display server's connection and its input extension, worded to be true
// on X11 and on Wayland alike (Docs/granting-input.md); "this Mac" is this computer.
constexpr std::pair<std::string_view, std::string_view> linuxWordings[] = {
    {"Accessibility permission required", "Permission to post input required"},
    {"Quillsway moves the pointer and clicks on your behalf. macOS only allows that for apps listed under Privacy "
     "& Security → Accessibility. Pairing works without it; input stays disabled until granted.",
     "Quillsway moves the pointer and clicks on your behalf. That needs a connection to your display server and "
     "its input extension: XTEST on X11, the virtual pointer and keyboard on Wayland desktops such as sway. "
     "Pairing works without it; input stays disabled until granted."},
    {"Request access", "Check again"},
    {"Open System Settings", "How to grant access"},
    {"Session start refused: Accessibility permission missing.",
     "Session start refused: permission to post input is missing."},
    {"Releases every held button and modifier, disconnects the iPad and disables input (⌘.)",
     "Releases every held button and modifier, disconnects the iPad and disables input (Ctrl+.)"},
    {"On the iPad choose this Mac and scan the code, or type:",
     "On the iPad choose this computer and scan the code, or type:"},
    {"This device entered the current pairing code. Approve only if you started pairing on it yourself. It will be "
     "able to move the pointer and click on this Mac whenever it is connected.",
     "This device entered the current pairing code. Approve only if you started pairing on it yourself. It will be "
     "able to move the pointer and click on this computer whenever it is connected."},
    {"Advertised via Bonjour as “_quillsway._tcp” on the local network only. The service record contains "
     "the protocol version and an opaque installation ID — nothing else.",
     "Advertised via DNS-SD (Avahi) as “_quillsway._tcp” on the local network only. The service record "
     "contains the protocol version and an opaque installation ID — nothing else."},
    {"Accessibility granted — events can be posted.", "Input posting allowed — events can be posted."},
    {"Accessibility not granted — connections work, input is blocked.",
     "Input posting not allowed — connections work, input is blocked."},
    {"Quillsway does not request Screen Recording or Input Monitoring. It never reads your keyboard; modifiers are "
     "only synthesized when you press them on the iPad.",
     "Quillsway does not record the screen or read input devices. It never reads your keyboard; modifiers are only "
     "synthesized when you press them on the iPad."},
    {"Accessibility trusted / event posting", "Display server connection / input extension"},
    {"The permission is bound to this exact app and its code signature. If the toggle is on but this still says "
     "“no”, remove the entry in System Settings and request access again from this copy.",
     "The permission belongs to your display session, not to this program. If this still says “no”, "
     "follow “How to grant access” and check again."},
    {"Mac ID", "Computer ID"},
    {"Unpairing removes the device key from the Keychain immediately. The device must pair again with a new code; "
     "its old key is never accepted.",
     "Unpairing removes the device key from this computer immediately. The device must pair again with a new code; "
     "its old key is never accepted."},
};

} // namespace

std::string_view ViewTexts::onThisSystem(std::string_view designed) {
    for (const auto& [text, onLinux] : linuxWordings) {
        if (text == designed) return onLinux;
    }
    return designed;
}

std::string_view ViewTexts::approvalExplanation() {
    return onThisSystem("This device entered the current pairing code. Approve only if you started pairing on it "
                        "yourself. It will be able to move the pointer and click on this Mac whenever it is "
                        "connected.");
}

std::string ViewTexts::portLine(int port, std::size_t pairedDevices) {
    return "Port " + std::to_string(port) + " \u00B7 " + std::to_string(pairedDevices) + " paired";
}

std::string ViewTexts::replacedKeyWarning(std::string_view pairedName) {
    return "It is already paired as \u201C" + std::string(pairedName) + "\u201D; approving replaces that device's key.";
}

std::string_view ViewTexts::stateTitle(SessionState state) {
    switch (state) {
    case SessionState::idle: return "Waiting for iPad";
    case SessionState::discovering: return "Searching";
    case SessionState::connecting: return "Connecting";
    case SessionState::securing: return "Securing";
    case SessionState::awaitingApproval: return "Pairing request";
    case SessionState::paired: return "Paired";
    case SessionState::negotiating: return "Negotiating";
    case SessionState::ready: return "Connected, idle";
    case SessionState::active: return "Receiving input";
    case SessionState::suspended: return "Paused";
    case SessionState::reconnecting: return "Reconnecting";
    case SessionState::failed: return "Failed";
    }
    return {};
}

std::optional<std::string> ViewTexts::noticeText(const std::optional<std::string>& notice) {
    if (!notice) return std::nullopt;
    if (*notice == "emergency_stop") return "Emergency stop: re-enable input to continue.";
    if (*notice == "not_permitted") {
        return std::string(onThisSystem("Session start refused: Accessibility permission missing."));
    }
    if (*notice == "busy_rejected") return "A second device tried to connect and was rejected.";
    if (notice->starts_with("failed:") || notice->starts_with("connection_failed") || *notice == "watchdog" ||
        *notice == "rate_limited" || *notice == "displays_changed") {
        return *notice;
    }
    return std::nullopt;
}

} // namespace quillsway
