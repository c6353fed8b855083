import QtQuick
import Quillsway
import QtQuick.Layouts

// Where the guide is, shown once it could not be opened: with no handler for it on this
// desktop, a person opens it by hand.
ColumnLayout {
    id: guidePath
    visible: false
    spacing: 4

    Connections {
        target: App.permission
        function onGuideNotOpened() { guidePath.visible = true }
    }

    Text {
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        text: qsTr("The guide could not be opened. It is at:")
        color: Theme.secondary
        font.pixelSize: Theme.caption
    }
    TextEdit {
        id: path
        objectName: "guidePath"
        Layout.fillWidth: true
        text: App.permission.guide
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.WrapAnywhere
        color: Theme.primary
        selectionColor: Theme.system.highlight
        selectedTextColor: Theme.system.highlightedText
        font.family: "monospace"
        font.pixelSize: Theme.caption
    }
    SymbolButton {
        objectName: "copyGuidePath"
        text: qsTr("Copy path")
        onClicked: {
            path.selectAll()
            path.copy()
            path.deselect()
        }
    }
}
