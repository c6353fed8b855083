#include "model/ModelValues.hpp"

#include <QDateTime>
#include <QJsonDocument>

#include <chrono>
#include <stdexcept>

namespace quillsway {
namespace {

QDateTime dateTime(const KnownDevice::Timestamp& timestamp) {
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(timestamp.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC);
}

QVariantMap rect(const Rect& value) {
    return {{"x", value.x}, {"y", value.y}, {"width", value.width}, {"height", value.height}};
}

} // namespace

QVariantMap ModelValues::of(const ServerSessionCoordinator::Peer& peer) {
    return {{"id", text(peer.id.toString())},
            {"name", text(peer.name)},
            {"platform", text(peer.platform)},
            {"isBootstrap", peer.isBootstrap}};
}

QVariantMap ModelValues::of(const KnownDevice& device) {
    QVariantMap map{{"id", text(device.id.toString())},
                    {"name", text(device.name)},
                    {"pairedAt", dateTime(device.pairedAt)},
                    {"keyFingerprint", text(device.keyFingerprint)}};
    if (device.lastSeen) map.insert("lastSeen", dateTime(*device.lastSeen));
    return map;
}

QVariantMap ModelValues::of(const DisplayInfo& display) {
    return {{"id", display.id},
            {"name", text(display.name)},
            {"frame", rect(display.frame)},
            {"scale", display.scale},
            {"isMain", display.isMain}};
}

QVariantMap ModelValues::of(const MappingConfig& mapping) {
    return {{"mappingVersion", mapping.mappingVersion},
            {"mode", text(rawValue(mapping.mode))},
            {"displayID", mapping.displayID},
            {"region", rect(mapping.region)},
            {"aspectMode", text(rawValue(mapping.aspectMode))},
            {"surfaceAspect", mapping.surfaceAspect}};
}

QVariantMap ModelValues::of(const DiagnosticsSnapshot& snapshot) {
    try {
        return QJsonDocument::fromJson(QByteArray::fromStdString(snapshot.toJson())).toVariant().toMap();
    } catch (const std::invalid_argument&) {
        return {}; // a figure that is not a number: nothing to show rather than a wrong figure
    }
}

} // namespace quillsway
