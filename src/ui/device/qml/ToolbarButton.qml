import QtQuick
import "qrc:/vexmira/theme"
import QtQuick.Controls
import QtQuick.Controls.impl

// One toolbar button: a flat 35 x 35 icon button with a faint hover background, its label
// as tooltip (shown above) and accessible name. Icons are black, or the error colour while
// the button is active.
AbstractButton {
    id: button
    property string iconName
    property int iconSize: 20
    property string label
    property bool active: false
    property color activeColor: Theme.close
    readonly property color iconColor: !enabled ? "#61000000" : active ? activeColor : "#000000"

    implicitWidth: 35
    implicitHeight: 35
    padding: 0
    focusPolicy: Qt.NoFocus
    hoverEnabled: true
    Accessible.name: label
    Accessible.role: Accessible.Button

    background: Rectangle {
        radius: 4
        color: button.active ? Qt.rgba(button.activeColor.r, button.activeColor.g,
                                       button.activeColor.b, 0.12)
                             : button.hovered ? "#0a000000" : "transparent"
    }
    contentItem: Item {
        IconImage {
            anchors.centerIn: parent
            source: button.iconName ? "qrc:/vexmira/device/icons/" + button.iconName + ".svg" : ""
            sourceSize: Qt.size(button.iconSize, button.iconSize)
            width: button.iconSize
            height: button.iconSize
            color: button.iconColor
        }
    }

    ToolTip.visible: hovered && label !== ""
    ToolTip.text: label
    ToolTip.delay: 300
}
