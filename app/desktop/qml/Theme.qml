pragma Singleton
import QtQuick

// The four fixed colours, the semantic styles drawn from the desktop's palette (so they
// hold on light and dark themes), the type sizes and the state colours.
QtObject {
    readonly property color teal: Qt.rgba(0.25, 0.78, 0.86, 1)
    readonly property color amber: Qt.rgba(0.98, 0.67, 0.22, 1)
    readonly property color red: Qt.rgba(0.96, 0.33, 0.36, 1)
    readonly property color green: Qt.rgba(0.35, 0.82, 0.52, 1)

    // Text in amber or red: deepened on light themes and red paled on dark ones, so that each
    // reads at 4.5:1 on the boxes and buttons it sits on.
    readonly property color amberText: dark ? amber : Qt.darker(amber, 2.1)
    readonly property color redText: dark ? Qt.tint(red, Qt.rgba(1, 1, 1, 0.5)) : Qt.darker(red, 1.6)

    readonly property SystemPalette system: SystemPalette {
        colorGroup: SystemPalette.Active
    }
    readonly property color background: system.window
    readonly property color primary: system.windowText
    readonly property color secondary: fade(system.windowText, 0.62)
    readonly property color quaternary: fade(system.windowText, 0.16)
    readonly property color separator: fade(system.windowText, 0.15)
    readonly property bool dark: system.window.hslLightness < 0.5

    readonly property int headline: 13
    readonly property int body: 13
    readonly property int callout: 12
    readonly property int subheadline: 11
    readonly property int caption: 10
    readonly property int caption2: 10

    function fade(colour, opacity) {
        return Qt.rgba(colour.r, colour.g, colour.b, opacity);
    }

    function stateColor(state) {
        switch (state) {
        case "idle":
            return secondary;
        case "paired":
        case "negotiating":
        case "ready":
            return teal;
        case "active":
            return green;
        case "failed":
            return red;
        default:
            return amber;
        }
    }
}
