/*
 * Feeds the paired devices to Qt views as a flat list model. rowCount and data read the stored
 * vector, setDevices swaps in a new list, and setConnected marks one device by ID. When the IDs
 * and their order are unchanged, only rows whose contents differ emit dataChanged, so views keep
 * their place. Any other change resets the model. The connected mark is stored as an ID, not a
 * row, so it survives a list swap and is compared afresh on each read.
 */
#include "model/DevicesModel.hpp"

#include "model/ModelValues.hpp"

#include <algorithm>
#include <utility>

namespace quillsway {

// A valid parent would be a child of a row, and a flat list has none, so only the root reports
// rows.
int DevicesModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant DevicesModel::data(const QModelIndex& index, int role) const {
    // Rejects indexes that belong to another model, are out of range or are children, so the row
    // cast and vector lookup below stay in bounds.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const auto& device = devices_[static_cast<std::size_t>(index.row())];
    switch (role) {
    // DisplayRole falls through so plain views show the device name.
    case Qt::DisplayRole:
    case nameRole: return ModelValues::text(device.name);
    case deviceIDRole: return ModelValues::text(device.id.toString());
    case pairedAtRole: return ModelValues::dateTime(device.pairedAt);
    case lastSeenRole: return device.lastSeen ? ModelValues::dateTime(*device.lastSeen) : QDateTime();
    case keyFingerprintRole: return ModelValues::text(device.keyFingerprint);
    // With no device connected, every row reads false.
    case connectedRole: return connected_ == device.id;
    default: return {};
    }
}

QHash<int, QByteArray> DevicesModel::roleNames() const {
    return {{deviceIDRole, "deviceID"},
            {nameRole, "name"},
            {pairedAtRole, "pairedAt"},
            {lastSeenRole, "lastSeen"},
            {keyFingerprintRole, "keyFingerprint"},
            {connectedRole, "connected"}};
}

void DevicesModel::setDevices(std::vector<KnownDevice> devices) {
    // Two-range std::equal is false when the sizes differ, so adding or removing a device always
    // resets; [A,B] becoming [B,A] also resets.
    const auto sameIDs = std::equal(devices.begin(), devices.end(), devices_.begin(), devices_.end(),
                                    [](const auto& a, const auto& b) { return a.id == b.id; });
    if (sameIDs) {
        // The same devices in the same order: rows stay, and views keep their place.
        for (std::size_t row = 0; row < devices.size(); ++row) {
            if (devices[row] == devices_[row]) continue;
            devices_[row] = std::move(devices[row]);
            const auto changed = index(static_cast<int>(row));
            Q_EMIT dataChanged(changed, changed);
        }
        return;
    }
    // Taken before the move so countChanged fires only on a size change: [A,B] replaced by [C,D]
    // resets but emits no countChanged.
    const auto before = devices_.size();
    beginResetModel();
    devices_ = std::move(devices);
    endResetModel();
    if (devices_.size() != before) Q_EMIT countChanged();
}

void DevicesModel::setConnected(std::optional<Uuid> deviceID) {
    if (deviceID == connected_) return;
    const auto before = std::exchange(connected_, deviceID);
    // Refreshes the row that lost the mark and the one that gained it; either call does nothing
    // for an empty ID or one with no row.
    rowChanged(before, {connectedRole});
    rowChanged(connected_, {connectedRole});
}

void DevicesModel::rowChanged(const std::optional<Uuid>& deviceID, const QList<int>& roles) {
    if (!deviceID) return;
    const auto found = std::find_if(devices_.begin(), devices_.end(),
                                    [&](const KnownDevice& device) { return device.id == *deviceID; });
    if (found == devices_.end()) return;
    const auto changed = index(static_cast<int>(found - devices_.begin()));
    Q_EMIT dataChanged(changed, changed, roles);
}

} // namespace quillsway
