import QtQuick
import Quillsway
import QtQuick.Controls
import QtQuick.Layouts

// The settings: three tabs over the model.
Item {
    id: root
    // "general", "devices" or "diagnostics"
    property string selection: "general"
    readonly property var tabs: [
        { name: "general", label: qsTr("General"), symbol: "preferences-system" },
        { name: "devices", label: qsTr("Devices"), symbol: "input-tablet" },
        { name: "diagnostics", label: qsTr("Diagnostics"), symbol: "utilities-system-monitor" }
    ]
    readonly property int selectedIndex: Math.max(0, tabs.findIndex(tab => tab.name === selection))

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 0

        TabBar {
            id: bar
            Layout.alignment: Qt.AlignHCenter
            currentIndex: root.selectedIndex
            onCurrentIndexChanged: root.selection = root.tabs[currentIndex].name
            Repeater {
                model: root.tabs
                TabButton {
                    id: tabButton
                    required property var modelData
                    width: implicitWidth
                    padding: 8
                    leftPadding: 16
                    rightPadding: 16
                    contentItem: SymbolLabel {
                        symbol: modelData.symbol
                        text: modelData.label
                        font.pixelSize: Theme.body
                        color: tabButton.palette.buttonText
                    }
                }
            }
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: "transparent"
            border.width: 1
            border.color: Theme.separator
            radius: 6

            StackLayout {
                anchors.fill: parent
                anchors.margins: 1
                currentIndex: root.selectedIndex
                GeneralTab {
                    shown: root.selectedIndex === 0
                }
                DevicesTab {}
                DiagnosticsTab {}
            }
        }
    }
}
