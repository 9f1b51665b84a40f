import QtQuick
import QtQuick.Controls

// Back, Home or app switch: the key goes down when the main mouse button is pressed on the
// button and up when it is released over it; other buttons send nothing.
ToolbarButton {
    id: button
    property int key
    property QtObject commands
    enabled: commands !== null && commands.hasServerClient

    function domButton(qtButton) {
        return qtButton === Qt.LeftButton ? 0 : qtButton === Qt.MiddleButton ? 1
             : qtButton === Qt.RightButton ? 2 : 3
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        onEntered: button.ToolTip.visible = button.label !== ""
        onExited: button.ToolTip.visible = false
        onPressed: mouse => {
            mouse.accepted = button.commands.navigationPress(button.key, button.domButton(mouse.button))
        }
        // A release away from the button does not count: the key stays down on the phone.
        onReleased: mouse => {
            if (containsMouse)
                button.commands.navigationRelease(button.key, button.domButton(mouse.button))
        }
    }
}
