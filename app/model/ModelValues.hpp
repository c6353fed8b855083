/*
 * Declares Q_GADGET value types that hand the peer, pairing request, mapping and display records
 * to views as plain values, plus static conversions from core strings, timestamps, rectangles and
 * snapshots into Qt types. Gadgets expose their members to QML by property name without being
 * QObjects. Defaulted equality compares every member. A default-constructed peer, request or
 * mapping has valid false and stands for none.
 */
#pragma once

#include "pairing/KnownDevice.hpp"
#include "protocol/DisplayInfo.hpp"
#include "protocol/MappingConfig.hpp"
#include "server/ServerSessionCoordinator.hpp"
#include "session/DiagnosticsSnapshot.hpp"

#include <QDateTime>
#include <QObject>
#include <QRectF>
#include <QString>
#include <QVariantMap>

#include <optional>
#include <string_view>

namespace quillsway {

// The model's records as value types for views. Those that may be absent are not `valid`
// while they are.

struct PeerValue {
    Q_GADGET
    Q_PROPERTY(bool valid MEMBER valid)
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString platform MEMBER platform)
    Q_PROPERTY(bool isBootstrap MEMBER isBootstrap)

public:
    PeerValue() = default;
    // The only way valid becomes true; the default constructor leaves it false.
    explicit PeerValue(const ServerSessionCoordinator::Peer& peer);

    bool valid = false;
    QString id;
    QString name;
    QString platform;
    bool isBootstrap = false;
    friend bool operator==(const PeerValue&, const PeerValue&) = default;
};

struct PairingRequestValue {
    Q_GADGET
    Q_PROPERTY(bool valid MEMBER valid)
    Q_PROPERTY(QString deviceID MEMBER deviceID)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(bool replacesPairedDevice MEMBER replacesPairedDevice)
    // The name of the paired device whose key approving replaces; empty when none.
    Q_PROPERTY(QString replacedDeviceName MEMBER replacedDeviceName)

public:
    // No constructor sets this, so code that fills a request must set valid itself.
    bool valid = false;
    QString deviceID;
    QString name;
    bool replacesPairedDevice = false;
    QString replacedDeviceName;
    friend bool operator==(const PairingRequestValue&, const PairingRequestValue&) = default;
};

struct MappingValue {
    Q_GADGET
    Q_PROPERTY(bool valid MEMBER valid)
    Q_PROPERTY(quint32 mappingVersion MEMBER mappingVersion)
    Q_PROPERTY(QString mode MEMBER mode)
    Q_PROPERTY(quint32 displayID MEMBER displayID)
    Q_PROPERTY(QRectF region MEMBER region)
    Q_PROPERTY(QString aspectMode MEMBER aspectMode)
    Q_PROPERTY(double surfaceAspect MEMBER surfaceAspect)

public:
    MappingValue() = default;
    explicit MappingValue(const MappingConfig& mapping);

    bool valid = false;
    quint32 mappingVersion = 0;
    QString mode;
    quint32 displayID = 0;
    QRectF region;
    QString aspectMode;
    double surfaceAspect = 1;
    friend bool operator==(const MappingValue&, const MappingValue&) = default;
};

struct DisplayValue {
    Q_GADGET
    Q_PROPERTY(quint32 id MEMBER id)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QRectF frame MEMBER frame)
    Q_PROPERTY(double scale MEMBER scale)
    Q_PROPERTY(bool isMain MEMBER isMain)

public:
    DisplayValue() = default;
    explicit DisplayValue(const DisplayInfo& display);

    quint32 id = 0;
    QString name;
    QRectF frame;
    double scale = 1;
    bool isMain = false;
    friend bool operator==(const DisplayValue&, const DisplayValue&) = default;
};

// Conversions of the core's texts, times and snapshots.
struct ModelValues {
    static QString text(std::string_view value) {
        // Passes the length explicitly, so a view without a terminating NUL, or one holding
        // embedded NULs, converts exactly.
        return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
    }
    static QDateTime dateTime(const KnownDevice::Timestamp& timestamp);
    // Member order maps directly onto QRectF's (x, y, width, height) constructor.
    static QRectF rect(const Rect& value) { return {value.x, value.y, value.width, value.height}; }
    // The snapshot's JSON form as nested maps; empty when it has no JSON form.
    static QVariantMap of(const DiagnosticsSnapshot& snapshot);
};

} // namespace quillsway
