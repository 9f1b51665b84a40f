import QtQuick
import QtQuick.Controls.impl
import "qrc:/vexmira/theme"

// An icon-only, flat, small title-bar button with a 16-pixel icon and an optional hover text
// (after 300 ms). Under the pointer a light round wash, as wide as the diagonal of half the
// button, sits behind the icon.
Item {
    id: button
    property string iconName
    property color iconColor: Theme.icon
    property string hoverText
    readonly property bool hovered: hover.hovered
    readonly property bool pressed: area.pressed
    signal clicked()

    implicitWidth: 32
    implicitHeight: 32

    Rectangle {
        // Its corner on a whole pixel, as the toolkit's wash is drawn.
        x: Math.round((button.width - width) / 2)
        y: Math.round((button.height - height) / 2)
        width: Math.min(button.width, button.height) / 2 * Math.SQRT2
        height: width
        radius: width / 2
        visible: button.enabled && (button.hovered || button.pressed)
        color: Theme.hoverWash
    }
    IconImage {
        anchors.centerIn: parent
        width: Theme.navIconSize
        height: Theme.navIconSize
        sourceSize: Qt.size(Theme.navIconSize, Theme.navIconSize)
        source: "qrc:/vexmira/ui/icons/" + button.iconName + ".svg"
        color: button.iconColor
    }
    // Hover as the toolkit's controls follow it: from the pointer's motion, not from presses.
    HoverHandler {
        id: hover
    }
    MouseArea {
        id: area
        anchors.fill: parent
        onClicked: button.clicked()
    }
    HoverTip {
        owner: button
        text: button.hoverText
        shown: button.hovered
        delay: 300
    }
}
