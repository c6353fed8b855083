/*
 * Turns session states, notice codes, pairing details and lengths of time into the sentences both
 * front ends show. Every method is static and passes its wording through tr. Only duration holds
 * real logic; codeExpiry builds on it.
 */
#include "model/ViewTexts.hpp"

namespace quillsway {

// Each SessionState enumerator has a case, so a new state needs its own title here.
QString ViewTexts::stateTitle(SessionState state) {
    switch (state) {
    case SessionState::idle: return tr("Waiting for tablet");
    case SessionState::discovering: return tr("Searching");
    case SessionState::connecting: return tr("Connecting");
    case SessionState::securing: return tr("Securing");
    case SessionState::awaitingApproval: return tr("Pairing request");
    case SessionState::paired: return tr("Paired");
    case SessionState::negotiating: return tr("Negotiating");
    case SessionState::ready: return tr("Connected, idle");
    case SessionState::active: return tr("Receiving input");
    case SessionState::suspended: return tr("Paused");
    case SessionState::reconnecting: return tr("Reconnecting");
    case SessionState::failed: return tr("Failed");
    }
    // Reached only for a value outside the enumerators; the title is then empty.
    return {};
}

QString ViewTexts::noticeText(const std::optional<std::string>& notice) {
    // No notice at all gives an empty text.
    if (!notice) return {};
    if (*notice == "emergency_stop") return tr("Emergency stop: re-enable input to continue.");
    if (*notice == "not_permitted") return tr("Session start refused: permission to post input is missing.");
    if (*notice == "busy_rejected") return tr("A second device tried to connect and was rejected.");
    // Codes that carry their own detail are shown as they are.
    if (notice->starts_with("failed:") || notice->starts_with("connection_failed") || *notice == "watchdog" ||
        *notice == "rate_limited" || *notice == "displays_changed") {
        // These pass through untranslated, with any detail after the prefix kept as it is.
        return QString::fromStdString(*notice);
    }
    // Any other code gives an empty text, which front ends take as nothing to show.
    return {};
}

QString ViewTexts::approvalExplanation() {
    return tr("This device entered the current pairing code. Approve only if you started pairing on it yourself. It "
              "will be able to move the pointer and click on this computer whenever it is connected.");
}

QString ViewTexts::replacedKeyWarning(const QString& pairedName) {
    // The name sits between typographic quotation marks.
    return tr("It is already paired as \u201C%1\u201D; approving replaces that device's key.").arg(pairedName);
}

QString ViewTexts::portLine(int port, std::size_t pairedDevices) {
    // For example, port 4242 with 3 devices gives "Port 4242 · 3 paired", the separator being a
    // middle dot.
    return tr("Port %1 \u00B7 %2 paired").arg(port).arg(pairedDevices);
}

QString ViewTexts::duration(std::chrono::milliseconds length) {
    // Both casts truncate. For 300000 ms, minutes is 5 and seconds is 300, so the result is "5
    // minutes". For 90000 ms, minutes is 1 and seconds is 90, and 90 % 60 leaves 30, so the result
    // is "90 seconds". Anything under one second gives "0 seconds".
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(length).count();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(length).count();
    // No translation catalogue is loaded, so plural forms are chosen here rather than by %n.
    if (minutes > 0 && seconds % 60 == 0) return minutes == 1 ? tr("1 minute") : tr("%1 minutes").arg(minutes);
    return seconds == 1 ? tr("1 second") : tr("%1 seconds").arg(seconds);
}

QString ViewTexts::codeExpiry(std::chrono::milliseconds window) {
    // The window is worded by duration, so a five-minute window reads "after 5 minutes".
    return tr("The code expires after %1 and is replaced by a device key once you approve.").arg(duration(window));
}

} // namespace quillsway
