/*
 * Turns the model's raw values into the strings and small choices the Qt Quick views show. Each
 * function is static and reads only its arguments, plus the locale, ViewTexts, the protocol
 * version and the application path. State names are parsed back into SessionState and notice codes
 * into an optional string before ViewTexts words them. Port text is checked by pattern and range
 * before it becomes a number. Absent values (an invalid mapping, a null variant) show an em dash,
 * and a display not in the list shows the caller's fallback.
 */
#include "desktop/ViewFunctions.hpp"

#include "model/ModelValues.hpp"
#include "model/ViewTexts.hpp"
#include "session/DiagnosticsSnapshot.hpp"
#include "session/SessionState.hpp"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

#include <chrono>

namespace quillsway {
namespace {

// Truncates toward zero through the integer cast, so 1919.7 gives "1919" and a scale of 1.5 gives
// "1".
QString whole(double number) { return QString::number(static_cast<qint64>(number)); }

// Hours and minutes: some locales' short form still carries seconds.
QString shortTimeFormat(const QLocale& locale) {
    // Drops an optional ':' or '.' together with the run of 's' after it, e.g. "h:mm:ss AP"
    // becomes "h:mm AP"; it is static so the pattern is compiled once.
    static const QRegularExpression seconds(QStringLiteral("[:.]?s+"));
    return locale.timeFormat(QLocale::ShortFormat).remove(seconds);
}

} // namespace

QString ViewFunctions::stateTitle(const QString& state) {
    // A name that fromRawValue does not know gives an empty title instead of failing.
    const auto known = fromRawValue<SessionState>(state.toStdString());
    return known ? ViewTexts::stateTitle(*known) : QString();
}

QString ViewFunctions::notice(const QString& code) {
    // An empty QString is passed on as no code at all, not as a code with no characters.
    return ViewTexts::noticeText(code.isEmpty() ? std::nullopt : std::optional<std::string>(code.toStdString()));
}

// Disabled input wins over the device count; a count of zero or less reads as no paired tablet.
QString ViewFunctions::statusTitle(bool inputEnabled, int pairedDevices) {
    if (!inputEnabled) return tr("Input disabled");
    return pairedDevices > 0 ? tr("Visible to paired tablets") : tr("No paired tablet yet");
}

QString ViewFunctions::portLine(int port, int pairedDevices) {
    return ViewTexts::portLine(port, static_cast<std::size_t>(pairedDevices));
}

// Linear search; the first display whose id equals the mapping's displayID gives the name.
QString ViewFunctions::mappedDisplayName(const MappingValue& mapping, const QList<DisplayValue>& displays,
                                         const QString& missing) {
    for (const auto& display : displays) {
        if (display.id == mapping.displayID) return display.name;
    }
    return missing;
}

// Any other state, including an unknown string, offers only "disconnect".
QStringList ViewFunctions::sessionActions(const QString& state) {
    if (state == QLatin1String("active")) return {QStringLiteral("pause"), QStringLiteral("disconnect")};
    if (state == QLatin1String("suspended")) return {QStringLiteral("resume"), QStringLiteral("disconnect")};
    return {QStringLiteral("disconnect")};
}

QString ViewFunctions::portFieldText(qint64 preferredPort) {
    // A preference below 1, such as 0, shows an empty field.
    return preferredPort >= 1 ? QString::number(preferredPort) : QString();
}

// 0 is the answer both for "0" and for any text that is not a port. "+80" gives 80; " 80" fails
// the pattern; "-5" and "70000" fail the range check.
int ViewFunctions::portValue(const QString& text) {
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    if (!decimal.match(text).hasMatch()) return 0;
    bool ok = false;
    const auto value = text.toLongLong(&ok);
    // Too many digits for any integer is as invalid as a number above the range.
    if (!ok || value < 0 || value > 65535) return 0;
    return static_cast<int>(value);
}

QString ViewFunctions::listeningText(int port) {
    // Port 0 is read as not listening.
    return port != 0 ? tr("listening on %1").arg(port) : tr("not listening");
}

QString ViewFunctions::codeExpiry(qint64 pairingWindowMs) {
    return ViewTexts::codeExpiry(std::chrono::milliseconds(pairingWindowMs));
}

QString ViewFunctions::pairedLine(const QDateTime& pairedAt, const QString& keyFingerprint) {
    // Converted to local time first so the date and the time come from the same moment.
    const auto local = pairedAt.toLocalTime();
    const QLocale locale;
    return tr("Paired %1 %2 \u00B7 key %3")
        .arg(locale.toString(local.date(), QLocale::ShortFormat),
             locale.toString(local.time(), shortTimeFormat(locale)), keyFingerprint);
}

QString ViewFunctions::mappingSummary(const MappingValue& mapping, const QList<DisplayValue>& displays) {
    // An invalid mapping shows an em dash instead of its fields.
    if (!mapping.valid) return QStringLiteral("\u2014");
    // Gives "v<version> · <mode> · <display name>", with "?" when the mapped display is not in
    // `displays`.
    return QStringLiteral("v%1 \u00B7 %2 \u00B7 %3")
        .arg(mapping.mappingVersion)
        .arg(mapping.mode, mappedDisplayName(mapping, displays, QStringLiteral("?")));
}

QString ViewFunctions::displaySummary(const DisplayValue& display) {
    const auto& frame = display.frame;
    auto text =
        tr("%1\u00D7%2 pixels at %3,%4, scale %5")
            .arg(whole(frame.width()), whole(frame.height()), whole(frame.x()), whole(frame.y()), whole(display.scale));
    if (display.isMain) text += tr(" \u00B7 main");
    return text;
}

QString ViewFunctions::milliseconds(const QVariant& value) {
    // Invalid or null values show an em dash; otherwise two decimals, so 1.234 gives "1.23 ms".
    if (!value.isValid() || value.isNull()) return QStringLiteral("\u2014");
    return tr("%1 ms").arg(value.toDouble(), 0, 'f', 2);
}

QString ViewFunctions::yesNo(bool value) { return value ? tr("Yes") : tr("No"); }

// The first eight characters in upper case; a shorter string is kept whole.
QString ViewFunctions::shortID(const QString& uuid) { return uuid.left(8).toUpper(); }

QString ViewFunctions::protocolVersion() {
    return QString::fromStdString(DiagnosticsSnapshot::defaultProtocolVersion());
}

QString ViewFunctions::runningCopy() { return QCoreApplication::applicationFilePath(); }

} // namespace quillsway
