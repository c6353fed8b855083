import QtQuick
import Quillsway
import QtQuick.Layouts

// A symbol followed by its text, as one label.
RowLayout {
    property alias text: label.text
    property alias symbol: icon.name
    property color color: Theme.primary
    property alias font: label.font

    spacing: 5

    Symbol {
        id: icon
        color: parent.color
        size: Math.round(label.font.pixelSize * 1.15)
        visible: name !== ""
        Layout.alignment: Qt.AlignVCenter
    }
    Text {
        id: label
        color: parent.color
        font.pixelSize: Theme.body
        Layout.alignment: Qt.AlignVCenter
    }
}
