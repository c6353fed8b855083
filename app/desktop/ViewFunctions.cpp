#include "desktop/ViewFunctions.hpp"

#include "model/ModelValues.hpp"
#include "model/ViewTexts.hpp"
#include "session/DiagnosticsSnapshot.hpp"
#include "session/SessionState.hpp"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

namespace quillsway {
namespace {

QString whole(const QVariant& number) { return QString::number(static_cast<qint64>(number.toDouble())); }

// Hours and minutes: some locales' short form still carries seconds.
QString shortTimeFormat(const QLocale& locale) {
    static const QRegularExpression seconds(QStringLiteral("[:.]?s+"));
    return locale.timeFormat(QLocale::ShortFormat).remove(seconds);
}

} // namespace

QString ViewFunctions::stateTitle(const QString& state) {
    const auto known = fromRawValue<SessionState>(state.toStdString());
    return known ? ModelValues::text(ViewTexts::stateTitle(*known)) : QString();
}

QString ViewFunctions::notice(const QString& code) {
    const auto shown =
        ViewTexts::noticeText(code.isEmpty() ? std::nullopt : std::optional<std::string>(code.toStdString()));
    return shown ? QString::fromStdString(*shown) : QString();
}

QString ViewFunctions::text(const QString& designed) {
    const auto key = designed.toStdString();
    return ModelValues::text(ViewTexts::onThisSystem(key));
}

QString ViewFunctions::statusTitle(bool inputEnabled, int pairedDevices) {
    if (!inputEnabled) return QStringLiteral("Input disabled");
    return pairedDevices > 0 ? QStringLiteral("Visible to paired iPads") : QStringLiteral("No paired iPad yet");
}

QString ViewFunctions::portLine(int port, int pairedDevices) {
    return ModelValues::text(ViewTexts::portLine(port, static_cast<std::size_t>(pairedDevices)));
}

QString ViewFunctions::mappedDisplayName(const QVariantMap& mapping, const QVariantList& displays,
                                         const QString& missing) {
    const auto id = mapping.value(QStringLiteral("displayID"));
    for (const auto& display : displays) {
        const auto map = display.toMap();
        if (map.value(QStringLiteral("id")).toULongLong() == id.toULongLong()) {
            return map.value(QStringLiteral("name")).toString();
        }
    }
    return missing;
}

QStringList ViewFunctions::sessionButtons(const QString& state) {
    if (state == QLatin1String("active")) return {QStringLiteral("Pause"), QStringLiteral("Disconnect")};
    if (state == QLatin1String("suspended")) return {QStringLiteral("Resume"), QStringLiteral("Disconnect")};
    return {QStringLiteral("Disconnect")};
}

QString ViewFunctions::portFieldText(qint64 preferredPort) {
    return preferredPort >= 1 ? QString::number(preferredPort) : QString();
}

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
    return port != 0 ? QStringLiteral("listening on %1").arg(port) : QStringLiteral("not listening");
}

QString ViewFunctions::pairedLine(const QVariantMap& device) {
    const auto pairedAt = device.value(QStringLiteral("pairedAt")).toDateTime().toLocalTime();
    const QLocale locale;
    return QStringLiteral("Paired %1 %2 \u00B7 key %3")
        .arg(locale.toString(pairedAt.date(), QLocale::ShortFormat),
             locale.toString(pairedAt.time(), shortTimeFormat(locale)),
             device.value(QStringLiteral("keyFingerprint")).toString());
}

QString ViewFunctions::mappingSummary(const QVariantMap& mapping, const QVariantList& displays) {
    if (mapping.isEmpty()) return QStringLiteral("\u2014");
    return QStringLiteral("v%1 \u00B7 %2 \u00B7 %3")
        .arg(mapping.value(QStringLiteral("mappingVersion")).toLongLong())
        .arg(mapping.value(QStringLiteral("mode")).toString(),
             mappedDisplayName(mapping, displays, QStringLiteral("?")));
}

QString ViewFunctions::displaySummary(const QVariantMap& display) {
    const auto frame = display.value(QStringLiteral("frame")).toMap();
    auto text = QStringLiteral("%1,%2 %3\u00D7%4 pt @%5x")
                    .arg(whole(frame.value(QStringLiteral("x"))), whole(frame.value(QStringLiteral("y"))),
                         whole(frame.value(QStringLiteral("width"))), whole(frame.value(QStringLiteral("height"))),
                         whole(display.value(QStringLiteral("scale"))));
    if (display.value(QStringLiteral("isMain")).toBool()) text += QStringLiteral(" \u00B7 main");
    return text;
}

QString ViewFunctions::milliseconds(const QVariant& value) {
    if (!value.isValid() || value.isNull()) return QStringLiteral("\u2014");
    return QString::asprintf("%.2f ms", value.toDouble());
}

QString ViewFunctions::yesNo(bool value) { return value ? QStringLiteral("yes") : QStringLiteral("no"); }

QString ViewFunctions::shortID(const QString& uuid) { return uuid.left(8).toUpper(); }

QString ViewFunctions::protocolVersion() {
    return QString::fromStdString(DiagnosticsSnapshot::defaultProtocolVersion());
}

QString ViewFunctions::runningCopy() { return QCoreApplication::applicationFilePath(); }

} // namespace quillsway
