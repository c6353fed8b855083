import QtQuick
import Quillsway
import QtQuick.Controls
import QtQuick.Layouts

// A small push button with an optional symbol; destructive ones are red.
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

    contentItem: SymbolLabel {
        text: button.text
        symbol: button.symbol
        font: button.font
        color: button.prominent ? button.palette.highlightedText
                                : button.destructive ? Theme.redText : button.palette.buttonText
        opacity: button.enabled ? 1 : 0.4
    }
}
