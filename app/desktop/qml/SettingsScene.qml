import QtQuick
import Quillsway
import QtQuick.Window

// The settings window.
Window {
    property alias selection: settings.selection

    title: qsTr("Quillsway Settings")
    minimumWidth: 560
    minimumHeight: 440
    width: 620
    height: 480
    color: Theme.background

    SettingsWindow {
        id: settings
        anchors.fill: parent
    }
}
