#pragma once

#include "pairing/KnownDevice.hpp"
#include "protocol/DisplayInfo.hpp"
#include "protocol/MappingConfig.hpp"
#include "server/ServerSessionCoordinator.hpp"
#include "session/DiagnosticsSnapshot.hpp"

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <string>
#include <string_view>
#include <vector>

namespace quillsway {

// The model's records as the maps and lists Qt's property system carries to views;
// keys are the records' field names.
struct ModelValues {
    static QString text(std::string_view value) {
        return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
    }
    static QVariantMap of(const ServerSessionCoordinator::Peer& peer);
    static QVariantMap of(const KnownDevice& device);
    static QVariantMap of(const DisplayInfo& display);
    static QVariantMap of(const MappingConfig& mapping);
    static QVariantMap of(const DiagnosticsSnapshot& snapshot);

    template <typename T>
    static QVariantList list(const std::vector<T>& values) {
        QVariantList result;
        for (const auto& value : values) result.append(of(value));
        return result;
    }
};

} // namespace quillsway
