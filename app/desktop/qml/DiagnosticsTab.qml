import QtQuick
import Quillsway
import QtQuick.Layouts

// The session's figures, refreshed by the model twice a second during a session.
ScrollingPage {
    readonly property var snapshot: App.diagnostics
    readonly property var capture: snapshot.remoteCapabilities ? snapshot.remoteCapabilities.capture : undefined

    FormSection {
        title: qsTr("Session")
        RowLayout {
            Layout.fillWidth: true
            Text {
                text: qsTr("State")
                color: Theme.secondary
                font.pixelSize: Theme.callout
            }
            Item {
                Layout.fillWidth: true
            }
            StateDot {
                state: App.state
            }
            Text {
                text: Views.stateTitle(App.state)
                color: Theme.primary
                font.pixelSize: Theme.callout
            }
        }
        InfoRow {
            title: qsTr("Tablet")
            value: App.peer.valid ? App.peer.name : "\u2014"
        }
        InfoRow {
            title: qsTr("Protocol")
            value: snapshot.protocolVersion || ""
        }
        InfoRow {
            objectName: "mappingRow"
            title: qsTr("Mapping")
            value: Views.mappingSummary(App.mapping, App.displays)
        }
    }

    FormSection {
        title: qsTr("Processing")
        InfoRow {
            objectName: "delayRow"
            title: qsTr("Delay from network to pointer (95% of events within)")
            value: Views.milliseconds(snapshot.p95ProcessingMs)
        }
        InfoRow {
            title: qsTr("Messages received / sent")
            value: (snapshot.framesReceived || 0) + " / " + (snapshot.framesSent || 0)
        }
        InfoRow {
            title: qsTr("Messages rejected")
            value: String(snapshot.rejectedFrames || 0)
        }
        InfoRow {
            title: qsTr("Bytes received / sent")
            value: (snapshot.bytesReceived || 0) + " / " + (snapshot.bytesSent || 0)
        }
        InfoRow {
            objectName: "heldRow"
            title: qsTr("Buttons / modifier keys held down")
            value: App.heldButtons + " / " + App.heldModifiers
        }
    }

    FormSection {
        title: qsTr("Displays")
        visible: App.displays.length > 0
        Repeater {
            model: App.displays
            InfoRow {
                required property var modelData
                objectName: "displayRow"
                title: modelData.name
                value: Views.displaySummary(modelData)
            }
        }
    }

    FormSection {
        objectName: "capabilities"
        title: qsTr("Tablet capabilities")
        visible: capture !== undefined
        InfoRow {
            title: qsTr("Pencil")
            value: capture ? Views.yesNo(capture.pencil) : ""
        }
        InfoRow {
            title: qsTr("Pressure / tilt captured")
            value: capture ? Views.yesNo(capture.pressure) + " / " + Views.yesNo(capture.tilt) : ""
        }
        InfoRow {
            title: qsTr("Pressure passed on to apps")
            value: Views.yesNo(false)
        }
    }
}
