import QtQuick
import "."
import QtQuick.Controls
import QtQuick.Layouts

// Network switches and the port, the rights to post input, and what this copy is.
ScrollingPage {
    id: tab
    property bool shown: true
    // What the port field shows; the model changes only when the field is submitted.
    property string portText: ""

    onShownChanged: if (shown) portText = views.portFieldText(app.preferredPort)
    Component.onCompleted: portText = views.portFieldText(app.preferredPort)

    FormSection {
        title: "Network"
        footer: views.text("Advertised via Bonjour as \u201C_quillsway._tcp\u201D on the local network only. The service record contains the protocol version and an opaque installation ID \u2014 nothing else.")

        SwitchRow {
            text: "Receive input from paired iPads"
            checked: app.inputEnabled
            onToggled: value => app.inputEnabled = value
        }
        SwitchRow {
            text: "Allow peer-to-peer Wi\u2011Fi"
            checked: app.includePeerToPeer
            onToggled: value => app.includePeerToPeer = value
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            TextField {
                objectName: "portField"
                Layout.preferredWidth: 180
                placeholderText: "Port (0 = automatic)"
                text: tab.portText
                font.pixelSize: Theme.body
                onTextEdited: tab.portText = text
                onAccepted: app.preferredPort = views.portValue(text)
                Accessible.name: "Port (0 = automatic)"
            }
            Text {
                objectName: "listening"
                text: views.listeningText(app.port)
                color: Theme.secondary
                font.pixelSize: Theme.body
            }
        }
    }

    // A Linux addition beside the designed sections: desktops start what their autostart
    // folder holds when the person logs in.
    FormSection {
        title: "Startup"

        SwitchRow {
            objectName: "startAtLogin"
            text: "Start at login"
            checked: app.startAtLogin
            onToggled: value => app.startAtLogin = value
        }
    }

    FormSection {
        title: "Permissions"

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Symbol {
                name: app.permission.isTrusted ? "security-high" : "security-low"
                color: app.permission.isTrusted ? Theme.green : Theme.red
                size: 16
            }
            Text {
                Layout.fillWidth: true
                Layout.preferredWidth: 200
                wrapMode: Text.Wrap
                text: app.permission.isTrusted ? views.text("Accessibility granted \u2014 events can be posted.")
                                               : views.text("Accessibility not granted \u2014 connections work, input is blocked.")
                color: Theme.primary
                font.pixelSize: Theme.body
            }
            SmallButton {
                text: views.text("Open System Settings")
                onClicked: app.permission.openGuide()
            }
        }
        Text {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: views.text("Quillsway does not request Screen Recording or Input Monitoring. It never reads your keyboard; modifiers are only synthesized when you press them on the iPad.")
            color: Theme.secondary
            font.pixelSize: Theme.caption
        }
        InfoRow {
            title: views.text("Accessibility trusted / event posting")
            value: views.yesNo(app.permission.displayReachable) + " / " + views.yesNo(app.permission.inputExtension)
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                text: "Running copy"
                color: Theme.secondary
                font.pixelSize: Theme.callout
            }
            TextEdit {
                Layout.fillWidth: true
                text: views.runningCopy()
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
                text: views.text("The permission is bound to this exact app and its code signature. If the toggle is on but this still says \u201Cno\u201D, remove the entry in System Settings and request access again from this copy.")
                color: Theme.secondary
                font.pixelSize: Theme.caption
            }
        }
    }

    FormSection {
        title: "About"
        InfoRow {
            title: "Version"
            value: app.appVersion
        }
        InfoRow {
            title: "Protocol"
            value: views.protocolVersion()
        }
        InfoRow {
            title: views.text("Mac ID")
            value: views.shortID(app.computerID)
        }
    }
}
