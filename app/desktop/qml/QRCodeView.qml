import QtQuick
import Quillsway

// A text as a QR code, its modules scaled without smoothing; gray when none can be made.
Item {
    property string string

    Accessible.role: Accessible.Graphic
    Accessible.name: qsTr("Pairing QR code")

    Image {
        id: code
        anchors.fill: parent
        source: parent.string ? "image://qrcode/" + encodeURIComponent(parent.string) : ""
        fillMode: Image.PreserveAspectFit
        smooth: false
        mipmap: false
        cache: false
    }
    Rectangle {
        anchors.fill: parent
        color: "gray"
        visible: code.status !== Image.Ready
    }
}
