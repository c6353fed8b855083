#pragma once

#include "pairing/KnownDevice.hpp"
#include "protocol/Uuid.hpp"

#include <QAbstractListModel>

#include <optional>
#include <vector>

namespace quillsway {

// The paired devices as a list for views, one row per device in the store's order, and
// which of them is connected.
class DevicesModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        deviceIDRole = Qt::UserRole + 1,
        nameRole,
        pairedAtRole,
        lastSeenRole, // an invalid date for a device never seen since pairing
        keyFingerprintRole,
        connectedRole,
    };

    using QAbstractListModel::QAbstractListModel;

    int count() const { return static_cast<int>(devices_.size()); }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setDevices(std::vector<KnownDevice> devices);
    void setConnected(std::optional<Uuid> deviceID);

Q_SIGNALS:
    void countChanged();

private:
    void rowChanged(const std::optional<Uuid>& deviceID, const QList<int>& roles);

    std::vector<KnownDevice> devices_;
    std::optional<Uuid> connected_;
};

} // namespace quillsway
