import QtQuick
import "."
import QtQuick.Controls
import QtQuick.Layouts

// The panel under the tray icon: state, the input switch, the permission warning, the
// session or listener status, pairing, and the footer.
Item {
    id: root
    signal settingsRequested
    signal quitRequested

    readonly property bool hasPeer: app.peer.id !== undefined
    readonly property bool hasMapping: app.mapping.displayID !== undefined
    readonly property bool hasRequest: app.pairingRequest.deviceID !== undefined
    readonly property string noticeText: views.notice(app.lastNotice)

    implicitWidth: 340
    implicitHeight: column.implicitHeight + 32

    Shortcut {
        sequence: "Ctrl+."
        context: Qt.WindowShortcut
        onActivated: app.stopAllInput()
    }
    Shortcut {
        sequence: "Ctrl+Q"
        context: Qt.WindowShortcut
        onActivated: root.quitRequested()
    }

    ColumnLayout {
        id: column
        x: 16
        y: 16
        width: root.width - 32
        spacing: 14

        RowLayout {
            objectName: "header"
            spacing: 10
            Layout.fillWidth: true

            StateDot {
                state: app.state
                Layout.alignment: Qt.AlignVCenter
            }
            ColumnLayout {
                spacing: 1
                Text {
                    text: "Quillsway"
                    color: Theme.primary
                    font.pixelSize: Theme.headline
                    font.weight: Font.DemiBold
                }
                Text {
                    objectName: "stateTitle"
                    text: views.stateTitle(app.state)
                    color: Theme.secondary
                    font.pixelSize: Theme.caption
                }
            }
            Item {
                Layout.fillWidth: true
            }
            Switch {
                objectName: "inputSwitch"
                checked: app.inputEnabled
                onToggled: app.inputEnabled = checked
                Accessible.name: "Receive input"
                padding: 0
            }
        }

        Rectangle {
            objectName: "permissionWarning"
            visible: !app.permission.isTrusted
            Layout.fillWidth: true
            implicitHeight: warning.implicitHeight + 24
            radius: 10
            color: Theme.fade(Theme.amber, 0.12)

            ColumnLayout {
                id: warning
                x: 12
                y: 12
                width: parent.width - 24
                spacing: 8

                SymbolLabel {
                    symbol: "dialog-warning"
                    text: views.text("Accessibility permission required")
                    color: Theme.amberText
                    font.pixelSize: Theme.subheadline
                    font.weight: Font.DemiBold
                }
                Text {
                    Layout.fillWidth: true
                    text: views.text("Quillsway moves the pointer and clicks on your behalf. macOS only allows that for apps listed under Privacy & Security \u2192 Accessibility. Pairing works without it; input stays disabled until granted.")
                    wrapMode: Text.Wrap
                    color: Theme.secondary
                    font.pixelSize: Theme.caption
                }
                RowLayout {
                    spacing: 6
                    SmallButton {
                        text: views.text("Request access")
                        onClicked: app.permission.checkAgain()
                    }
                    SmallButton {
                        text: views.text("Open System Settings")
                        onClicked: app.permission.openGuide()
                    }
                }
            }
        }

        Rectangle {
            objectName: "statusBox"
            Layout.fillWidth: true
            implicitHeight: status.implicitHeight + 24
            radius: 10
            color: Theme.fade(Theme.quaternary, Theme.quaternary.a * 0.5)

            ColumnLayout {
                id: status
                x: 12
                y: 12
                width: parent.width - 24
                spacing: 8

                RowLayout {
                    visible: !root.hasPeer
                    spacing: 10
                    Layout.fillWidth: true

                    Symbol {
                        name: app.inputEnabled ? "network-wireless" : "media-playback-pause"
                        color: app.inputEnabled ? Theme.teal : Theme.secondary
                        size: 18
                        Layout.alignment: Qt.AlignVCenter
                    }
                    ColumnLayout {
                        spacing: 2
                        Layout.fillWidth: true
                        Text {
                            objectName: "statusTitle"
                            text: views.statusTitle(app.inputEnabled, app.knownDevices.length)
                            color: Theme.primary
                            font.pixelSize: Theme.subheadline
                        }
                        Text {
                            objectName: "statusLine"
                            readonly property bool showsPort: app.port !== 0
                            visible: text !== ""
                            Layout.fillWidth: true
                            wrapMode: Text.Wrap
                            text: showsPort ? views.portLine(app.port, app.knownDevices.length) : app.listenerError
                            color: showsPort ? Theme.secondary : Theme.redText
                            font.pixelSize: Theme.caption
                        }
                    }
                }

                ColumnLayout {
                    visible: root.hasPeer
                    spacing: 8
                    Layout.fillWidth: true

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 6
                        Symbol {
                            name: "input-tablet"
                            color: Theme.teal
                            size: 16
                        }
                        Text {
                            objectName: "peerName"
                            text: app.peer.name || ""
                            color: Theme.primary
                            font.pixelSize: Theme.subheadline
                            font.weight: Font.DemiBold
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                        }
                        Text {
                            visible: app.peer.isBootstrap === true
                            text: "Pairing"
                            color: Theme.amberText
                            font.pixelSize: Theme.caption
                        }
                    }
                    RowLayout {
                        visible: root.hasMapping
                        spacing: 14
                        SymbolLabel {
                            objectName: "mappedDisplay"
                            symbol: "video-display"
                            text: views.mappedDisplayName(app.mapping, app.displays, "\u2014")
                            color: Theme.secondary
                            font.pixelSize: Theme.caption
                        }
                        SymbolLabel {
                            symbol: app.mapping.mode === "absolute" ? "draw-freehand" : "input-touchpad"
                            text: app.mapping.mode === "absolute" ? "Tablet" : "Trackpad"
                            color: Theme.secondary
                            font.pixelSize: Theme.caption
                        }
                    }
                    RowLayout {
                        spacing: 6
                        Repeater {
                            model: views.sessionButtons(app.state)
                            SmallButton {
                                required property string modelData
                                objectName: "session" + modelData
                                text: modelData
                                onClicked: modelData === "Disconnect" ? app.disconnect() : app.togglePause()
                            }
                        }
                    }
                }

                // What keeps the app from working beyond the session: no service publication,
                // no display, settings or keys that cannot be read.
                Text {
                    objectName: "problems"
                    visible: text !== ""
                    Layout.fillWidth: true
                    text: [app.publicationError, app.problem].filter(line => line !== "").join("\n")
                    wrapMode: Text.Wrap
                    color: Theme.amberText
                    font.pixelSize: Theme.caption
                }
                Text {
                    objectName: "notice"
                    visible: root.noticeText !== ""
                    Layout.fillWidth: true
                    text: root.noticeText
                    wrapMode: Text.Wrap
                    color: Theme.amberText
                    font.pixelSize: Theme.caption
                }
            }
        }

        PairingPanel {
            objectName: "pairingPanel"
            visible: app.pairingCode !== ""
            Layout.fillWidth: true
        }
        Button {
            id: pairButton
            objectName: "pairButton"
            visible: app.pairingCode === ""
            enabled: app.inputEnabled
            Layout.fillWidth: true
            implicitHeight: 32
            font.pixelSize: Theme.body
            onClicked: app.startPairing()
            contentItem: Item {
                implicitHeight: pairLabel.implicitHeight
                SymbolLabel {
                    id: pairLabel
                    anchors.centerIn: parent
                    symbol: "qrcode"
                    text: "Pair new iPad\u2026"
                    font.pixelSize: Theme.body
                    color: pairButton.palette.buttonText
                    opacity: enabled ? 1 : 0.4
                }
            }
        }

        Divider {}

        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            SmallButton {
                symbol: "preferences-system"
                text: "Settings\u2026"
                onClicked: root.settingsRequested()
            }
            Item {
                Layout.fillWidth: true
            }
            SmallButton {
                objectName: "stopAllInput"
                symbol: "process-stop"
                text: "Stop all input"
                destructive: true
                onClicked: app.stopAllInput()
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: views.text("Releases every held button and modifier, disconnects the iPad and disables input (\u2318.)")
            }
            SmallButton {
                text: "Quit"
                onClicked: root.quitRequested()
            }
        }
    }
}
