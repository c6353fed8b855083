import QtQuick
import Quillsway

// One of the app's symbols in a colour.
Image {
    property string name
    property color color: Theme.primary
    property int size: 14

    width: size
    height: size
    sourceSize: Qt.size(size * Screen.devicePixelRatio, size * Screen.devicePixelRatio)
    source: name ? "image://icon/" + name + "/" + String(color).substring(1) : ""
}
