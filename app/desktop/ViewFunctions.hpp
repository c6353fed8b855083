#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

namespace quillsway {

// What the Qt Quick views compute from the model's property forms (ModelValues): the
// texts with cases, kept here so that they are the same for every view and can be tested
// without rendering.
class ViewFunctions : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    Q_INVOKABLE static QString stateTitle(const QString& state);
    // Empty for no notice and for codes that are not shown.
    Q_INVOKABLE static QString notice(const QString& code);
    Q_INVOKABLE static QString text(const QString& designed);

    // The status box without a peer.
    Q_INVOKABLE static QString statusTitle(bool inputEnabled, int pairedDevices);
    Q_INVOKABLE static QString portLine(int port, int pairedDevices);
    // The name of the mapped display, or `missing` when it is not among `displays`.
    Q_INVOKABLE static QString mappedDisplayName(const QVariantMap& mapping, const QVariantList& displays,
                                                 const QString& missing);
    // The session controls offered in `state`, left to right.
    Q_INVOKABLE static QStringList sessionButtons(const QString& state);

    // What the port field shows for a preferred port, and the port a submitted text sets.
    Q_INVOKABLE static QString portFieldText(qint64 preferredPort);
    Q_INVOKABLE static int portValue(const QString& text);
    Q_INVOKABLE static QString listeningText(int port);

    Q_INVOKABLE static QString pairedLine(const QVariantMap& device);
    Q_INVOKABLE static QString mappingSummary(const QVariantMap& mapping, const QVariantList& displays);
    Q_INVOKABLE static QString displaySummary(const QVariantMap& display);
    Q_INVOKABLE static QString milliseconds(const QVariant& value);
    Q_INVOKABLE static QString yesNo(bool value);
    Q_INVOKABLE static QString shortID(const QString& uuid);
    // "major.minor" of the protocol this side speaks.
    Q_INVOKABLE static QString protocolVersion();
    // Where the running program is: the copy whose rights the permission rows describe.
    Q_INVOKABLE static QString runningCopy();
};

} // namespace quillsway
