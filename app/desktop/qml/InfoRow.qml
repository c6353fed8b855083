import QtQuick
import Quillsway
import QtQuick.Layouts

// A title on the left and a copyable value on the right.
RowLayout {
    property string title
    property string value

    Layout.fillWidth: true
    spacing: 8

    Text {
        text: parent.title
        color: Theme.secondary
        font.pixelSize: Theme.callout
    }
    Item {
        Layout.fillWidth: true
    }
    TextEdit {
        text: parent.value
        readOnly: true
        selectByMouse: true
        color: Theme.primary
        selectionColor: Theme.system.highlight
        selectedTextColor: Theme.system.highlightedText
        font.pixelSize: Theme.callout
        horizontalAlignment: TextEdit.AlignRight
    }
}
