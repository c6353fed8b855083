import QtQuick
import Quillsway
import QtQuick.Controls
import QtQuick.Layouts

// Network switches and the port, the rights to post input, and what this copy is.
ScrollingPage {
    id: tab
    property bool shown: true
    // What the port field shows; the model changes only when the field is submitted.
    property string portText: ""

    onShownChanged: if (shown) portText = Views.portFieldText(App.preferredPort)
    Component.onCompleted: portText = Views.portFieldText(App.preferredPort)

    FormSection {
        title: qsTr("Network")
        footer: qsTr("Advertised via DNS-SD (Avahi) as \u201C_quillsway._tcp\u201D on the local network only. The service record contains the protocol version and an opaque installation ID \u2014 nothing else.")

        SwitchRow {
            objectName: "inputEnabled"
            text: qsTr("Receive input from paired tablets")
            checked: App.inputEnabled
            onToggled: value => App.inputEnabled = value
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            TextField {
                objectName: "portField"
                Layout.preferredWidth: 180
                placeholderText: qsTr("Port (0 = automatic)")
                text: tab.portText
                font.pixelSize: Theme.body
                onTextEdited: tab.portText = text
                onAccepted: App.preferredPort = Views.portValue(text)
                Accessible.name: qsTr("Port (0 = automatic)")
                FocusRing {
                    shown: parent.activeFocus
                }
            }
            Text {
                objectName: "listening"
                text: Views.listeningText(App.port)
                color: Theme.secondary
                font.pixelSize: Theme.body
            }
        }
    }

    // A Linux addition beside the designed sections: desktops start what their autostart
    // folder holds when the person logs in.
    FormSection {
        title: qsTr("Startup")

        SwitchRow {
            objectName: "startAtLogin"
            text: qsTr("Start at login")
            checked: App.startAtLogin
            onToggled: value => App.startAtLogin = value
        }
    }

    FormSection {
        title: qsTr("Permissions")

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Symbol {
                name: App.permission.isTrusted ? "security-high" : "security-low"
                color: App.permission.isTrusted ? Theme.green : Theme.red
                size: 16
            }
            Text {
                Layout.fillWidth: true
                Layout.preferredWidth: 200
                wrapMode: Text.Wrap
                text: App.permission.isTrusted ? qsTr("Input posting allowed \u2014 events can be posted.")
                                               : qsTr("Input posting not allowed \u2014 connections work, input is blocked.")
                color: Theme.primary
                font.pixelSize: Theme.body
            }
            SymbolButton {
                text: qsTr("How to grant access")
                onClicked: App.permission.openGuide()
            }
        }
        GuidePath {
            Layout.fillWidth: true
        }
        Text {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: qsTr("Quillsway does not record the screen or read input devices. It never reads your keyboard; modifiers are only synthesized when you press them on the tablet.")
            color: Theme.secondary
            font.pixelSize: Theme.caption
        }
        InfoRow {
            objectName: "displayReachableRow"
            title: qsTr("Connected to the display")
            value: Views.yesNo(App.permission.displayReachable)
        }
        InfoRow {
            objectName: "inputExtensionRow"
            title: qsTr("Can post input")
            value: Views.yesNo(App.permission.inputExtension)
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                text: qsTr("Running copy")
                color: Theme.secondary
                font.pixelSize: Theme.callout
            }
            TextEdit {
                Layout.fillWidth: true
                text: Views.runningCopy()
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.WrapAnywhere
                color: Theme.primary
                selectionColor: Theme.system.highlight
                selectedTextColor: Theme.system.highlightedText
                font.family: "monospace"
                font.pixelSize: Theme.caption
            }
            Text {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: qsTr("The permission belongs to your display session, not to this program. If this still says \u201CNo\u201D, follow \u201CHow to grant access\u201D and check again.")
                color: Theme.secondary
                font.pixelSize: Theme.caption
            }
        }
    }

    FormSection {
        title: qsTr("About")
        InfoRow {
            title: qsTr("Version")
            value: App.appVersion
        }
        InfoRow {
            title: qsTr("Protocol")
            value: Views.protocolVersion()
        }
        InfoRow {
            title: qsTr("Computer ID")
            value: Views.shortID(App.computerID)
        }
    }
}
