import QtQuick
import "."
import QtQuick.Layouts

// The session's figures, refreshed by the model twice a second during a session.
ScrollingPage {
    readonly property var snapshot: app.diagnostics
    readonly property var capture: snapshot.remoteCapabilities ? snapshot.remoteCapabilities.capture : undefined

    FormSection {
        title: "Session"
        RowLayout {
            Layout.fillWidth: true
            Text {
                text: "State"
                color: Theme.secondary
                font.pixelSize: Theme.callout
            }
            Item {
                Layout.fillWidth: true
            }
            StateDot {
                state: app.state
            }
            Text {
                text: views.stateTitle(app.state)
                color: Theme.primary
                font.pixelSize: Theme.callout
            }
        }
        InfoRow {
            title: "Peer"
            value: app.peer.name || "\u2014"
        }
        InfoRow {
            title: "Protocol"
            value: snapshot.protocolVersion || ""
        }
        InfoRow {
            objectName: "mappingRow"
            title: "Mapping"
            value: views.mappingSummary(app.mapping, app.displays)
        }
    }

    FormSection {
        title: "Processing"
        InfoRow {
            title: "p95 receive \u2192 injector"
            value: views.milliseconds(snapshot.p95ProcessingMs)
        }
        InfoRow {
            title: "Frames received / sent"
            value: (snapshot.framesReceived || 0) + " / " + (snapshot.framesSent || 0)
        }
        InfoRow {
            title: "Rejected frames"
            value: String(snapshot.rejectedFrames || 0)
        }
        InfoRow {
            title: "Bytes received / sent"
            value: (snapshot.bytesReceived || 0) + " / " + (snapshot.bytesSent || 0)
        }
        InfoRow {
            objectName: "heldRow"
            title: "Held buttons / modifiers"
            value: app.heldButtons + " / " + app.heldModifiers
        }
    }

    FormSection {
        title: "Displays"
        visible: app.displays.length > 0
        Repeater {
            model: app.displays
            InfoRow {
                required property var modelData
                title: modelData.name
                value: views.displaySummary(modelData)
            }
        }
    }

    FormSection {
        objectName: "capabilities"
        title: "iPad capabilities"
        visible: capture !== undefined
        InfoRow {
            title: "Pencil"
            value: capture ? views.yesNo(capture.pencil) : ""
        }
        InfoRow {
            title: "Pressure / tilt captured"
            value: capture ? views.yesNo(capture.pressure) + " / " + views.yesNo(capture.tilt) : ""
        }
        InfoRow {
            title: "Pressure injected into apps"
            value: "no (see Docs/ADRs/0003)"
        }
    }
}
