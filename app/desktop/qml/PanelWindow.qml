import QtQuick
import Quillsway
import QtQuick.Window

// The panel's window: frameless with rounded corners under the tray icon or for capture,
// an ordinary window where no tray exists.
Window {
    id: window
    required property string mode
    signal settingsRequested
    signal quitRequested

    readonly property bool framed: mode === "window"

    title: "Quillsway"
    flags: framed ? Qt.Window : (mode === "popup" ? Qt.Tool | Qt.FramelessWindowHint : Qt.FramelessWindowHint)
    color: framed ? Theme.background : "transparent"
    width: view.implicitWidth + 2
    height: view.implicitHeight + 2
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height

    onActiveChanged: if (mode === "popup" && !active) window.hide()
    onClosing: if (framed) window.quitRequested()

    Rectangle {
        anchors.fill: parent
        radius: window.framed ? 0 : 14
        color: Theme.background
        border.width: window.framed ? 0 : 1
        border.color: Theme.separator

        TrayPanel {
            id: view
            x: 1
            y: 1
            width: implicitWidth
            height: implicitHeight
            onSettingsRequested: window.settingsRequested()
            onQuitRequested: window.quitRequested()
        }
    }
}
