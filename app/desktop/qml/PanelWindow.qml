import QtQuick
import Quillsway
import QtQuick.Window
import QtQuick.Controls

// The panel's window: frameless with rounded corners under the tray icon or for capture,
// an ordinary window where no tray exists.
Window {
    id: window
    required property string mode
    signal settingsRequested
    signal quitRequested

    readonly property bool framed: mode === "window"
    // The content's size, never taller than the screen's free area: beyond that it scrolls.
    readonly property int fittedWidth: view.implicitWidth + 2
    readonly property int fittedHeight: Math.min(view.implicitHeight + 2, Screen.desktopAvailableHeight)

    title: "Quillsway"
    flags: framed ? Qt.Window : (mode === "popup" ? Qt.Tool | Qt.FramelessWindowHint : Qt.FramelessWindowHint)
    color: framed ? Theme.background : "transparent"

    // A window manager holds a window within its size hints, so the hints let go before the
    // size changes and hold the new size after; bound to the size, they would keep the first.
    function fit() {
        minimumWidth = 0
        minimumHeight = 0
        maximumWidth = 16777215
        maximumHeight = 16777215
        width = fittedWidth
        height = fittedHeight
        minimumWidth = fittedWidth
        maximumWidth = fittedWidth
        minimumHeight = fittedHeight
        maximumHeight = fittedHeight
    }
    Component.onCompleted: fit()
    onFittedWidthChanged: fit()
    onFittedHeightChanged: fit()

    onActiveChanged: if (mode === "popup" && !active) window.hide()
    onClosing: if (framed) window.quitRequested()

    AppShortcuts {
        onQuitRequested: window.quitRequested()
    }
    Shortcut {
        sequence: "Escape"
        enabled: !window.framed
        context: Qt.WindowShortcut
        onActivated: window.hide()
    }

    Rectangle {
        anchors.fill: parent
        radius: window.framed ? 0 : 14
        color: Theme.background
        border.width: window.framed ? 0 : 1
        border.color: Theme.separator

        Flickable {
            id: scroller
            objectName: "panelScroller"
            x: 1
            y: 1
            width: parent.width - 2
            height: parent.height - 2
            contentWidth: view.implicitWidth
            contentHeight: view.implicitHeight
            clip: contentHeight > height
            interactive: contentHeight > height
            boundsBehavior: Flickable.StopAtBounds
            readonly property FocusScroller focusScroller: FocusScroller {
                flickable: scroller
            }
            ScrollBar.vertical: ScrollBar {
                policy: scroller.interactive ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            }

            TrayPanel {
                id: view
                width: implicitWidth
                height: implicitHeight
                onSettingsRequested: window.settingsRequested()
                onQuitRequested: window.quitRequested()
            }
        }
    }
}
