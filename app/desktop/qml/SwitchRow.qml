import QtQuick
import Quillsway
import QtQuick.Controls
import QtQuick.Layouts

// A labelled switch across the row.
RowLayout {
    property alias text: label.text
    property bool checked
    signal toggled(bool value)

    Layout.fillWidth: true

    Text {
        id: label
        Layout.fillWidth: true
        color: Theme.primary
        font.pixelSize: Theme.body
    }
    Switch {
        checked: parent.checked
        padding: 0
        onToggled: parent.toggled(checked)
        Accessible.name: label.text
        focusPolicy: Qt.StrongFocus
        FocusRing {}
    }
}
