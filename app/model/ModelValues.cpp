/*
 * Builds the view value types from the core's records, setting valid for those that can be absent,
 * and converts timestamps and diagnostics snapshots into Qt forms through the text and rect
 * helpers.
 */
#include "model/ModelValues.hpp"

#include <QJsonDocument>

#include <chrono>
#include <stdexcept>

namespace quillsway {

PeerValue::PeerValue(const ServerSessionCoordinator::Peer& peer)
    : valid(true),
      id(ModelValues::text(peer.id.toString())),
      name(ModelValues::text(peer.name)),
      platform(ModelValues::text(peer.platform)),
      isBootstrap(peer.isBootstrap) {}

MappingValue::MappingValue(const MappingConfig& mapping)
    : valid(true),
      mappingVersion(mapping.mappingVersion),
      mode(ModelValues::text(rawValue(mapping.mode))),
      displayID(mapping.displayID),
      region(ModelValues::rect(mapping.region)),
      aspectMode(ModelValues::text(rawValue(mapping.aspectMode))),
      surfaceAspect(mapping.surfaceAspect) {}

DisplayValue::DisplayValue(const DisplayInfo& display)
    : id(display.id),
      name(ModelValues::text(display.name)),
      frame(ModelValues::rect(display.frame)),
      scale(display.scale),
      isMain(display.isMain) {}

QDateTime ModelValues::dateTime(const KnownDevice::Timestamp& timestamp) {
    // duration_cast truncates, so sub-millisecond parts are dropped, e.g. 1999 µs gives 1 ms; the
    // count is then read in UTC.
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(timestamp.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC);
}

QVariantMap ModelValues::of(const DiagnosticsSnapshot& snapshot) {
    try {
        // Round-trips through JSON text; text that does not parse gives a null document, whose map
        // is empty.
        return QJsonDocument::fromJson(QByteArray::fromStdString(snapshot.toJson())).toVariant().toMap();
    } catch (const std::invalid_argument&) {
        return {}; // a figure that is not a number: nothing to show rather than a wrong figure
    }
}

} // namespace quillsway
