import QtQuick
import Quillsway

// The keys every window of the app answers: the emergency stop and Quit.
Item {
    id: keys
    signal quitRequested

    Shortcut {
        sequence: "Ctrl+."
        context: Qt.WindowShortcut
        onActivated: App.stopAllInput()
    }
    Shortcut {
        sequence: "Ctrl+Q"
        context: Qt.WindowShortcut
        onActivated: keys.quitRequested()
    }
}
