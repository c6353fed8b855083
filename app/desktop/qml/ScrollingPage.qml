import QtQuick
import Quillsway
import QtQuick.Controls
import QtQuick.Layouts

// A page of sections that scrolls when the window is too short for it.
ScrollView {
    id: page
    default property alias sections: column.data
    property int sectionSpacing: 18

    clip: true
    ScrollBar.vertical.policy: contentHeight > availableHeight ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
    contentWidth: availableWidth

    // A property rather than a child: the view sizes its content from its only child.
    readonly property FocusScroller focusScroller: FocusScroller {
        flickable: page.contentItem
    }

    ColumnLayout {
        id: column
        width: page.availableWidth - 32
        x: 16
        spacing: page.sectionSpacing
        Item {
            implicitHeight: 2
        }
    }
}
