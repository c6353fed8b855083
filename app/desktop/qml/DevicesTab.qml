import QtQuick
import "."
import QtQuick.Controls
import QtQuick.Layouts

// The paired devices, each with its key's fingerprint and an Unpair button.
ColumnLayout {
    spacing: 12

    ColumnLayout {
        objectName: "noDevices"
        visible: app.knownDevices.length === 0
        Layout.fillWidth: true
        Layout.fillHeight: true
        spacing: 8
        Item {
            Layout.fillHeight: true
        }
        Symbol {
            name: "input-tablet"
            color: Theme.secondary
            size: 40
            Layout.alignment: Qt.AlignHCenter
        }
        Text {
            text: "No paired devices"
            color: Theme.primary
            font.pixelSize: 17
            font.weight: Font.DemiBold
            Layout.alignment: Qt.AlignHCenter
        }
        Text {
            text: "Use \u201CPair new iPad\u2026\u201D in the menu bar to add one."
            color: Theme.secondary
            font.pixelSize: Theme.body
            Layout.alignment: Qt.AlignHCenter
        }
        Item {
            Layout.fillHeight: true
        }
    }

    ListView {
        objectName: "deviceList"
        visible: app.knownDevices.length > 0
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.margins: 16
        Layout.bottomMargin: 0
        clip: true
        model: app.knownDevices
        spacing: 0
        delegate: Item {
            id: row
            required property var modelData
            required property int index
            width: ListView.view.width
            implicitHeight: content.implicitHeight + 12

            RowLayout {
                id: content
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                spacing: 10
                Symbol {
                    name: "input-tablet"
                    color: Theme.teal
                    size: 22
                }
                ColumnLayout {
                    spacing: 2
                    Layout.fillWidth: true
                    Text {
                        objectName: "deviceName"
                        text: row.modelData.name
                        color: Theme.primary
                        font.pixelSize: Theme.body
                        font.weight: Font.Medium
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                    Text {
                        text: views.pairedLine(row.modelData)
                        color: Theme.secondary
                        font.pixelSize: Theme.caption
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                }
                StateDot {
                    objectName: "connectedDot"
                    visible: app.peer.id === row.modelData.id
                    state: app.state
                }
                SmallButton {
                    text: "Unpair"
                    destructive: true
                    onClicked: app.unpair(row.modelData.id)
                }
            }
            Divider {
                visible: row.index > 0
                width: parent.width
                anchors.top: parent.top
            }
        }
    }

    Text {
        Layout.fillWidth: true
        Layout.margins: 16
        Layout.topMargin: 0
        wrapMode: Text.Wrap
        text: views.text("Unpairing removes the device key from the Keychain immediately. The device must pair again with a new code; its old key is never accepted.")
        color: Theme.secondary
        font.pixelSize: Theme.caption
    }
}
