import QtQuick
import Quillsway

// The mark of the control the keys go to: a ring in the desktop's highlight colour just
// outside its parent, two units wide so that it reads at every scale on light and dark.
Rectangle {
    // Controls mark focus that came from the keyboard only; text fields whenever they have it.
    property bool shown: parent.visualFocus === true

    objectName: "focusRing"
    visible: shown
    anchors.fill: parent
    anchors.margins: -3
    radius: 6
    color: "transparent"
    border.width: 2
    border.color: Theme.system.highlight
}
