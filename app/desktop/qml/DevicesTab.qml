import QtQuick
import Quillsway
import QtQuick.Controls
import QtQuick.Layouts

// The paired devices, each with its key's fingerprint and an Unpair button.
ColumnLayout {
    spacing: 12

    ColumnLayout {
        objectName: "noDevices"
        visible: App.devices.count === 0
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
            text: qsTr("No paired devices")
            color: Theme.primary
            font.pixelSize: 17
            font.weight: Font.DemiBold
            Layout.alignment: Qt.AlignHCenter
        }
        // Filling the width lets the column grow with the window: a layout of items that cannot
        // grow keeps to its implicit width, off the window's centre.
        Text {
            text: qsTr("Use \u201CPair new tablet\u2026\u201D in the Quillsway panel to add one.")
            color: Theme.secondary
            font.pixelSize: Theme.body
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
        }
        Item {
            Layout.fillHeight: true
        }
    }

    ListView {
        id: list
        objectName: "deviceList"
        visible: App.devices.count > 0
        Layout.fillWidth: true
        Layout.fillHeight: true
        // The rows keep in from the list's edges the room their focus rings need.
        Layout.margins: 12
        Layout.bottomMargin: 0
        clip: true
        model: App.devices
        spacing: 0
        readonly property FocusScroller focusScroller: FocusScroller {
            flickable: list
        }
        delegate: Item {
            id: row
            required property int index
            required property string deviceID
            required property string name
            required property date pairedAt
            required property string keyFingerprint
            required property bool connected
            width: ListView.view.width
            implicitHeight: content.implicitHeight + 12

            RowLayout {
                id: content
                anchors.verticalCenter: parent.verticalCenter
                x: 4
                width: parent.width - 8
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
                        text: row.name
                        color: Theme.primary
                        font.pixelSize: Theme.body
                        font.weight: Font.Medium
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                    Text {
                        text: Views.pairedLine(row.pairedAt, row.keyFingerprint)
                        color: Theme.secondary
                        font.pixelSize: Theme.caption
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                }
                StateDot {
                    objectName: "connectedDot"
                    visible: row.connected
                    state: App.state
                }
                SymbolButton {
                    objectName: "unpair"
                    text: qsTr("Unpair")
                    destructive: true
                    onClicked: App.unpair(row.deviceID)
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
        text: qsTr("Unpairing removes the device key from this computer immediately. The device must pair again with a new code; its old key is never accepted.")
        color: Theme.secondary
        font.pixelSize: Theme.caption
    }
}
