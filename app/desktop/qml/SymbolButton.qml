import QtQuick
import Quillsway
import QtQuick.Controls
import QtQuick.Layouts

// The app's push button: a label with an optional symbol, centred however wide the button
// is laid out; destructive ones are red.
Button {
    id: button
    property string symbol
    property bool destructive: false
    property bool prominent: false

    font.pixelSize: Theme.subheadline
    padding: 4
    leftPadding: 9
    rightPadding: 9
    highlighted: prominent
    focusPolicy: Qt.StrongFocus

    contentItem: Item {
        implicitWidth: label.implicitWidth
        implicitHeight: label.implicitHeight
        SymbolLabel {
            id: label
            objectName: "buttonLabel"
            anchors.centerIn: parent
            text: button.text
            symbol: button.symbol
            font: button.font
            // Fusion marks a highlighted button by its frame, not its fill: the label keeps the
            // button's text colour.
            color: button.destructive ? Theme.redText : button.palette.buttonText
            opacity: button.enabled ? 1 : 0.4
        }
    }
    FocusRing {}
}
