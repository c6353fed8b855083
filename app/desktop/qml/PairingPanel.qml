import QtQuick
import Quillsway
import QtQuick.Controls
import QtQuick.Layouts

// The pairing box while a code is shown: its QR code, its text, and the request waiting
// for an answer.
Rectangle {
    readonly property bool hasRequest: App.pairingRequest.valid

    implicitHeight: content.implicitHeight + 24
    radius: 10
    color: Theme.fade(Theme.teal, 0.10)

    ColumnLayout {
        id: content
        x: 12
        y: 12
        width: parent.width - 24
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            SymbolLabel {
                symbol: "qrcode"
                text: qsTr("Pairing mode")
                font.pixelSize: Theme.subheadline
                font.weight: Font.DemiBold
            }
            Item {
                Layout.fillWidth: true
            }
            SymbolButton {
                text: qsTr("Cancel")
                onClicked: App.cancelPairing()
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 14

            Rectangle {
                visible: App.pairingURL !== ""
                Layout.alignment: Qt.AlignTop
                implicitWidth: 140
                implicitHeight: 140
                radius: 8
                color: "white"
                QRCodeView {
                    objectName: "qrCode"
                    x: 6
                    y: 6
                    width: 128
                    height: 128
                    string: App.pairingURL
                }
            }
            ColumnLayout {
                Layout.alignment: Qt.AlignTop
                Layout.fillWidth: true
                spacing: 6

                Text {
                    Layout.fillWidth: true
                    text: qsTr("On the tablet choose this computer and scan the code, or type:")
                    wrapMode: Text.Wrap
                    color: Theme.secondary
                    font.pixelSize: Theme.caption
                }
                TextEdit {
                    objectName: "pairingCode"
                    Layout.fillWidth: true
                    text: App.pairingCode
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
                    color: Theme.primary
                    selectionColor: Theme.system.highlight
                    selectedTextColor: Theme.system.highlightedText
                    font.family: "monospace"
                    font.pixelSize: Theme.caption + 1
                    font.weight: Font.DemiBold
                }
            }
        }

        // The request takes the whole width: beside the code its buttons would not fit.
        Divider {
            visible: hasRequest
        }
        Text {
            objectName: "requestText"
            visible: hasRequest
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: qsTr("\u201C%1\u201D wants to pair").arg(App.pairingRequest.name)
            color: Theme.primary
            font.pixelSize: Theme.caption
            font.weight: Font.DemiBold
        }
        RowLayout {
            visible: hasRequest
            spacing: 6
            SymbolButton {
                objectName: "approve"
                text: qsTr("Approve")
                prominent: true
                onClicked: App.approvePairing()
            }
            SymbolButton {
                objectName: "decline"
                text: qsTr("Decline")
                onClicked: App.declinePairing()
            }
        }
        Text {
            Layout.fillWidth: true
            objectName: "codeExpiry"
            text: Views.codeExpiry(App.pairingWindowMs)
            wrapMode: Text.Wrap
            color: Theme.tertiary
            font.pixelSize: Theme.caption2
        }
    }
}
