import QtQuick
import QtQuick.Layouts
import Quillsway

// One of the app's symbols in a colour.
Image {
    property string name
    property color color: Theme.primary
    property int size: 14

    // A layout would size it from its source, which is in device pixels: the symbol is
    // `size` logical units whatever the scale.
    Layout.preferredWidth: size
    Layout.preferredHeight: size
    width: size
    height: size
    sourceSize: Qt.size(size * Screen.devicePixelRatio, size * Screen.devicePixelRatio)
    source: name ? "image://icon/" + name + "/" + String(color).substring(1) : ""
}
