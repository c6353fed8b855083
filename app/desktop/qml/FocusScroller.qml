import QtQuick

// Brings the control the keys go to into view when it lies outside the visible part of
// `flickable`, as a person tabbing through a long page expects.
QtObject {
    required property Flickable flickable
    // Room kept above and below the control, for its focus ring.
    property real margin: 8
    readonly property Item focused: flickable.Window.activeFocusItem

    function inside(item) {
        for (let at = item; at; at = at.parent) {
            if (at === flickable.contentItem) return true
        }
        return false
    }

    onFocusedChanged: {
        if (!focused || !inside(focused)) return
        const top = focused.mapToItem(flickable.contentItem, 0, 0).y - margin
        const bottom = top + focused.height + 2 * margin
        let y = flickable.contentY
        if (top < y) y = top
        else if (bottom > y + flickable.height) y = bottom - flickable.height
        const lowest = flickable.originY + Math.max(0, flickable.contentHeight - flickable.height)
        flickable.contentY = Math.max(flickable.originY, Math.min(y, lowest))
    }
}
