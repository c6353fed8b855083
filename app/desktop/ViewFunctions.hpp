#pragma once

#include "model/ModelValues.hpp"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace quillsway {

// What the Qt Quick views compute from the model's values: the texts with cases, kept here
// so that they are the same for every view and can be tested without rendering. The views
// know it as the singleton `Views`.
class ViewFunctions : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Views)
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE static QString stateTitle(const QString& state);
    // Empty for no notice and for codes that are not shown.
    Q_INVOKABLE static QString notice(const QString& code);

    // The status box without a peer.
    Q_INVOKABLE static QString statusTitle(bool inputEnabled, int pairedDevices);
    Q_INVOKABLE static QString portLine(int port, int pairedDevices);
    // The name of the mapped display, or `missing` when it is not among `displays`.
    Q_INVOKABLE static QString mappedDisplayName(const quillsway::MappingValue& mapping,
                                                 const QList<quillsway::DisplayValue>& displays,
                                                 const QString& missing);
    // The session controls offered in `state`, left to right: "pause", "resume", "disconnect".
    Q_INVOKABLE static QStringList sessionActions(const QString& state);

    // What the port field shows for a preferred port, and the port a submitted text sets.
    Q_INVOKABLE static QString portFieldText(qint64 preferredPort);
    Q_INVOKABLE static int portValue(const QString& text);
    Q_INVOKABLE static QString listeningText(int port);
    Q_INVOKABLE static QString codeExpiry(qint64 pairingWindowMs);

    Q_INVOKABLE static QString pairedLine(const QDateTime& pairedAt, const QString& keyFingerprint);
    Q_INVOKABLE static QString mappingSummary(const quillsway::MappingValue& mapping,
                                              const QList<quillsway::DisplayValue>& displays);
    Q_INVOKABLE static QString displaySummary(const quillsway::DisplayValue& display);
    Q_INVOKABLE static QString milliseconds(const QVariant& value);
    Q_INVOKABLE static QString yesNo(bool value);
    Q_INVOKABLE static QString shortID(const QString& uuid);
    // "major.minor" of the protocol this side speaks.
    Q_INVOKABLE static QString protocolVersion();
    // Where the running program is: the copy whose rights the permission rows describe.
    Q_INVOKABLE static QString runningCopy();
};

} // namespace quillsway
