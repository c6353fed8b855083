import QtQuick
import Quillsway
import QtQuick.Layouts

// A titled group of rows on a rounded box, with an optional note below it.
ColumnLayout {
    property string title
    property string footer
    default property alias rows: box.data

    Layout.fillWidth: true
    spacing: 6

    Text {
        text: parent.title
        visible: text !== ""
        color: Theme.secondary
        font.pixelSize: Theme.callout
        font.weight: Font.DemiBold
        Layout.leftMargin: 4
    }
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: box.implicitHeight + 20
        radius: 8
        color: Theme.fade(Theme.quaternary, Theme.quaternary.a * 0.5)
        border.width: 1
        border.color: Theme.separator

        ColumnLayout {
            id: box
            x: 12
            y: 10
            width: parent.width - 24
            spacing: 9
        }
    }
    Text {
        text: parent.footer
        visible: text !== ""
        Layout.fillWidth: true
        Layout.leftMargin: 4
        wrapMode: Text.Wrap
        color: Theme.secondary
        font.pixelSize: Theme.caption
    }
}
