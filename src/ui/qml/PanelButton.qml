import QtQuick
import "qrc:/vexmira/theme"
import QtQuick.Controls
import QtQuick.Controls.Material

// The panel's buttons: rounded 12 (or fully round), weight 500, labels as written; under the
// pointer they rise by 2 pixels with a purple shadow. `kind`: "tonal", "outlined" or "text".
Button {
    id: button
    property string kind: "text"
    property string iconName
    property color contentColor: Theme.accent
    property int iconSize: 20
    property bool round: false
    property real iconRotation: 0
    property color iconColor: contentColor
    property real iconScale: 1

    flat: true
    hoverEnabled: true
    font.weight: Font.Medium
    font.capitalization: Font.MixedCase
    focusPolicy: Qt.NoFocus
    padding: round ? 0 : 8
    leftPadding: round ? 0 : 16
    rightPadding: round ? 0 : 16
    transform: Translate { y: button.hovered && button.enabled ? -2 : 0; Behavior on y { NumberAnimation { duration: 200 } } }

    // The icon and label, centred (a full-width button keeps them in its middle).
    contentItem: Item {
        implicitWidth: content.implicitWidth
        implicitHeight: content.implicitHeight
        Row {
            id: content
            anchors.centerIn: parent
            spacing: 8
            MdiIcon {
                visible: button.iconName !== ""
                iconName: button.iconName
                size: button.iconSize
                color: button.iconColor
                rotation: button.iconRotation
                scale: button.iconScale
                anchors.verticalCenter: parent.verticalCenter
                Behavior on scale { NumberAnimation { duration: 200 } }
                Behavior on color { ColorAnimation { duration: 200 } }
            }
            Label {
                visible: button.text !== ""
                text: button.text
                font: button.font
                color: button.contentColor
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }

    background: Item {
        implicitWidth: button.round ? 40 : 64
        implicitHeight: button.round ? 40 : 36
        // The purple shadow under a button the pointer is over.
        SoftShadow {
            anchors.fill: parent
            visible: button.hovered && button.enabled && button.kind !== "text"
            cornerRadius: face.radius
            offsetY: 4
            blur: 12
            color: Theme.accentAlpha(0x40 / 255)
        }
        Rectangle {
            id: face
            anchors.fill: parent
            radius: button.round ? width / 2 : 12
            color: button.kind === "tonal" ? (button.hovered ? Theme.accentPale : Theme.tint)
                 : button.hovered ? Theme.accentAlpha(0.06) : "transparent"
            border.width: button.kind === "outlined" ? 1 : 0
            border.color: button.contentColor
            opacity: button.enabled ? 1 : 0.5
            Behavior on color { ColorAnimation { duration: 200 } }
        }
    }
}
