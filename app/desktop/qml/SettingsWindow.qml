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

    // The next tab (`by` 1) or the one before (-1), round the ends.
    function step(by) {
        selection = tabs[(selectedIndex + by + tabs.length) % tabs.length].name
    }

    // The shown tab comes before the tab bar in the order the Tab key follows, so that it
    // starts at the tab's first control; the bar is laid out above it all the same.
    Rectangle {
        anchors.fill: parent
        anchors.margins: 20
        anchors.topMargin: 20 + bar.height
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
    TabBar {
        id: bar
        anchors.top: parent.top
        anchors.topMargin: 20
        anchors.horizontalCenter: parent.horizontalCenter
        currentIndex: root.selectedIndex
        onCurrentIndexChanged: root.selection = root.tabs[currentIndex].name
        Repeater {
            model: root.tabs
            TabButton {
                id: tabButton
                required property var modelData
                objectName: "tab_" + modelData.name
                width: implicitWidth
                padding: 8
                leftPadding: 16
                rightPadding: 16
                focusPolicy: Qt.StrongFocus
                contentItem: SymbolLabel {
                    symbol: modelData.symbol
                    text: modelData.label
                    font.pixelSize: Theme.body
                    color: tabButton.palette.buttonText
                }
                FocusRing {
                    anchors.margins: 2
                }
            }
        }
    }
}
