#pragma once

#include "session/SessionState.hpp"

#include <QCoreApplication>
#include <QString>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace quillsway {

// The sentences both front ends show, the panel and the terminal alike, so that they
// cannot drift apart.
class ViewTexts {
    Q_DECLARE_TR_FUNCTIONS(ViewTexts)

public:
    static QString stateTitle(SessionState state);
    // What a notice code shows; empty for none and for codes no one is shown.
    static QString noticeText(const std::optional<std::string>& notice);

    // The approval prompt's explanation, and its warning when approving would replace the
    // key of the device already paired as `pairedName`.
    static QString approvalExplanation();
    static QString replacedKeyWarning(const QString& pairedName);

    // The listening port and how many devices are paired, as the status shows them.
    static QString portLine(int port, std::size_t pairedDevices);

    // A length in whole minutes when it is one, in seconds otherwise: "5 minutes", "90 seconds".
    static QString duration(std::chrono::milliseconds length);
    // The pairing panel's note on how long a code lasts.
    static QString codeExpiry(std::chrono::milliseconds window);
};

} // namespace quillsway
