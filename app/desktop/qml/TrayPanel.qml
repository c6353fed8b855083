import QtQuick
import Quillsway
import QtQuick.Controls
import QtQuick.Layouts

// The panel under the tray icon: state, the input switch, the permission warning, the
// session or listener status, pairing, and the footer.
Item {
    id: root
    signal settingsRequested
    signal quitRequested

    readonly property bool hasPeer: App.peer.valid
    readonly property bool hasMapping: App.mapping.valid
    readonly property string noticeText: Views.notice(App.lastNotice)

    implicitWidth: 340
    implicitHeight: column.implicitHeight + 32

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
                state: App.state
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
                    text: Views.stateTitle(App.state)
                    color: Theme.secondary
                    font.pixelSize: Theme.caption
                }
            }
            Item {
                Layout.fillWidth: true
            }
            Switch {
                objectName: "inputSwitch"
                checked: App.inputEnabled
                onToggled: App.inputEnabled = checked
                Accessible.name: qsTr("Receive input")
                padding: 0
                focusPolicy: Qt.StrongFocus
                FocusRing {}
            }
        }

        Rectangle {
            objectName: "permissionWarning"
            visible: !App.permission.isTrusted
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
                    text: qsTr("Permission to post input required")
                    color: Theme.amberText
                    font.pixelSize: Theme.subheadline
                    font.weight: Font.DemiBold
                }
                Text {
                    Layout.fillWidth: true
                    text: qsTr("Quillsway moves the pointer and clicks on your behalf. That needs a connection to your display server and its input extension: XTEST on X11, the virtual pointer and keyboard on Wayland desktops such as sway. Pairing works without it; input stays disabled until granted.")
                    wrapMode: Text.Wrap
                    color: Theme.secondary
                    font.pixelSize: Theme.caption
                }
                RowLayout {
                    spacing: 6
                    SymbolButton {
                        text: qsTr("Check again")
                        onClicked: App.permission.checkAgain()
                    }
                    SymbolButton {
                        text: qsTr("How to grant access")
                        onClicked: App.permission.openGuide()
                    }
                }
                GuidePath {
                    Layout.fillWidth: true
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
                        name: App.inputEnabled ? "network-wireless" : "media-playback-pause"
                        color: App.inputEnabled ? Theme.teal : Theme.secondary
                        size: 18
                        Layout.alignment: Qt.AlignVCenter
                    }
                    ColumnLayout {
                        spacing: 2
                        Layout.fillWidth: true
                        Text {
                            objectName: "statusTitle"
                            text: Views.statusTitle(App.inputEnabled, App.devices.count)
                            color: Theme.primary
                            font.pixelSize: Theme.subheadline
                        }
                        Text {
                            objectName: "statusLine"
                            readonly property bool showsPort: App.port !== 0
                            visible: text !== ""
                            Layout.fillWidth: true
                            wrapMode: Text.Wrap
                            text: showsPort ? Views.portLine(App.port, App.devices.count) : App.listenerError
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
                            text: App.peer.name
                            color: Theme.primary
                            font.pixelSize: Theme.subheadline
                            font.weight: Font.DemiBold
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                        }
                        Text {
                            visible: App.peer.isBootstrap
                            text: qsTr("Pairing")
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
                            text: Views.mappedDisplayName(App.mapping, App.displays, "\u2014")
                            color: Theme.secondary
                            font.pixelSize: Theme.caption
                        }
                        SymbolLabel {
                            symbol: App.mapping.mode === "absolute" ? "draw-freehand" : "input-touchpad"
                            text: App.mapping.mode === "absolute" ? qsTr("Tablet") : qsTr("Trackpad")
                            color: Theme.secondary
                            font.pixelSize: Theme.caption
                        }
                    }
                    RowLayout {
                        spacing: 6
                        Repeater {
                            model: Views.sessionActions(App.state)
                            SymbolButton {
                                required property string modelData
                                objectName: modelData + "Button"
                                text: ({ pause: qsTr("Pause"), resume: qsTr("Resume"), disconnect: qsTr("Disconnect") })[modelData]
                                onClicked: modelData === "disconnect" ? App.disconnect() : App.togglePause()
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
                    text: [App.publicationError, App.problem].filter(line => line !== "").join("\n")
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
            visible: App.pairingCode !== ""
            Layout.fillWidth: true
        }
        SymbolButton {
            objectName: "pairButton"
            visible: App.pairingCode === ""
            enabled: App.inputEnabled
            Layout.fillWidth: true
            implicitHeight: 32
            symbol: "qrcode"
            text: qsTr("Pair new tablet\u2026")
            font.pixelSize: Theme.body
            onClicked: App.startPairing()
        }

        Divider {}

        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            SymbolButton {
                symbol: "preferences-system"
                text: qsTr("Settings\u2026")
                onClicked: root.settingsRequested()
            }
            Item {
                Layout.fillWidth: true
            }
            SymbolButton {
                objectName: "stopAllInput"
                symbol: "process-stop"
                text: qsTr("Stop all input")
                destructive: true
                onClicked: App.stopAllInput()
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: qsTr("Releases every held button and modifier, disconnects the tablet and disables input (Ctrl+.)")
            }
            SymbolButton {
                text: qsTr("Quit")
                onClicked: root.quitRequested()
            }
        }
    }
}
