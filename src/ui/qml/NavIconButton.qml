import QtQuick
import "qrc:/vexmira/theme"
import QtQuick.Controls
import QtQuick.Controls.Material

// An icon-only, flat, small title-bar button with a 16-pixel icon and an optional hover text.
ToolButton {
    id: button
    property string iconName
    property color iconColor: Theme.icon
    property string hoverText

    implicitWidth: 32
    implicitHeight: 32
    padding: 0
    flat: true
    focusPolicy: Qt.NoFocus
    icon.source: "qrc:/vexmira/ui/icons/" + iconName + ".svg"
    icon.width: 16
    icon.height: 16
    icon.color: iconColor
    display: AbstractButton.IconOnly
    ToolTip.visible: hoverText !== "" && hovered
    ToolTip.text: hoverText
    ToolTip.delay: 300
}
