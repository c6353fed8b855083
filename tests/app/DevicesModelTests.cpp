/*
 * Checks that DevicesModel, taken from the fixture's started model, follows the device store and
 * the live session: a registered device and the connected tablet each become a row, a rename
 * updates one row through dataChanged without a reset, disconnecting clears the connected role,
 * and unpairing removes a row with a single countChanged. A fatal QAbstractItemModelTester watches
 * the model for the whole test, and `column` lets each check compare a whole role at once.
 */
#include "AppFixture.hpp"
#include "model/DevicesModel.hpp"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

namespace quillsway::test {
namespace {

// Reads `role` from every row in order as strings, so a bool role comes out as "true" or "false",
// which is what the connected checks compare against.
QStringList column(const DevicesModel& devices, DevicesModel::Role role) {
    QStringList values;
    for (int row = 0; row < devices.rowCount(); ++row) values.append(devices.index(row).data(role).toString());
    return values;
}

// The list views show follows the store and the session; the tester fails on any change
// the model reports inconsistently to views.
TEST(DevicesModel, RowsFollowTheStoreAndTheConnectedDevice) {
    AppFixture f;
    auto& model = f.start();
    auto& devices = *model.devicesModel();
    QAbstractItemModelTester tester(&devices, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy resets(&devices, &QAbstractItemModel::modelReset);
    EXPECT_EQ(devices.count(), 0);

    model.deviceStore()->registerDevice(otherTabletID, "Other Pad", otherTabletKey);
    auto peer = f.activeSession();
    // Row 0 is the registered device and row 1 the active session's tablet, which the name and ID
    // columns below both confirm.
    ASSERT_EQ(devices.count(), 2);
    EXPECT_EQ(column(devices, DevicesModel::nameRole), QStringList({"Other Pad", "Pad"}));
    EXPECT_EQ(
        column(devices, DevicesModel::deviceIDRole),
        QStringList({QString::fromStdString(otherTabletID.toString()), QString::fromStdString(tabletID.toString())}));
    EXPECT_EQ(column(devices, DevicesModel::connectedRole), QStringList({"false", "true"}));
    const auto pairedAt = devices.index(1).data(DevicesModel::pairedAtRole).toDateTime();
    // The pairing time must be within a minute of now, before or after, compared in UTC.
    EXPECT_LE(std::abs(pairedAt.secsTo(QDateTime::currentDateTimeUtc())), 60);
    EXPECT_EQ(devices.index(1).data(DevicesModel::keyFingerprintRole).toString().toStdString(),
              model.knownDevices()[1].keyFingerprint);

    // A new name keeps the rows where they are: views keep their place.
    const auto before = resets.count();
    QSignalSpy changed(&devices, &QAbstractItemModel::dataChanged);
    model.deviceStore()->markSeen(otherTabletID, "Renamed Pad");
    ASSERT_TRUE(f.waitUntil([&] { return column(devices, DevicesModel::nameRole).contains("Renamed Pad"); }));
    EXPECT_EQ(resets.count(), before);
    // Exactly one dataChanged, and it names row 0, the renamed device's row.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 0);
    EXPECT_TRUE(devices.index(0).data(DevicesModel::lastSeenRole).toDateTime().isValid());

    model.disconnect();
    EXPECT_TRUE(f.waitUntil([&] {
        return column(devices, DevicesModel::connectedRole) == QStringList({"false", "false"});
    }));

    QSignalSpy count(&devices, &DevicesModel::countChanged);
    model.unpair(otherTabletID);
    EXPECT_TRUE(f.waitUntil([&] { return devices.count() == 1; }));
    // Removing the row emits countChanged once.
    EXPECT_EQ(count.count(), 1);
    EXPECT_EQ(column(devices, DevicesModel::nameRole), QStringList({"Pad"}));
}

} // namespace
} // namespace quillsway::test
