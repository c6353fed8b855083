import QtQuick
import Quillsway

// The state's colour as a 9-point dot, glowing while input is received.
Item {
    property string state: "idle"
    readonly property color color: Theme.stateColor(state)

    implicitWidth: 9
    implicitHeight: 9

    Repeater {
        model: [{ size: 19, opacity: 0.12 }, { size: 15, opacity: 0.22 }, { size: 12, opacity: 0.4 }]
        Rectangle {
            required property var modelData
            anchors.centerIn: parent
            width: modelData.size
            height: modelData.size
            radius: width / 2
            color: parent.color
            opacity: parent.state === "active" ? modelData.opacity * 0.9 : 0
        }
    }
    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: parent.color
    }
}
