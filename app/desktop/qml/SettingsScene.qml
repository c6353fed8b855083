import QtQuick
import Quillsway
import QtQuick.Window

// The settings window.
Window {
    id: window
    property alias selection: settings.selection
    signal quitRequested

    title: qsTr("Quillsway Settings")
    minimumWidth: 560
    minimumHeight: 440
    width: 620
    height: 480
    color: Theme.background

    AppShortcuts {
        onQuitRequested: window.quitRequested()
    }
    Shortcut {
        sequences: ["Escape", StandardKey.Close]
        context: Qt.WindowShortcut
        onActivated: window.close()
    }
    Shortcut {
        sequences: ["Ctrl+Tab", "Ctrl+PgDown"]
        context: Qt.WindowShortcut
        onActivated: settings.step(1)
    }
    Shortcut {
        sequences: ["Ctrl+Shift+Tab", "Ctrl+Backtab", "Ctrl+PgUp"]
        context: Qt.WindowShortcut
        onActivated: settings.step(-1)
    }

    SettingsWindow {
        id: settings
        anchors.fill: parent
    }
}
