import QtQuick
import "qrc:/vexmira/theme"

// The panel's buttons: rounded 12 (or fully round), weight 500, labels as written; under the
// pointer they rise by 2 pixels with a purple shadow. `kind`: "tonal", "outlined" or "text".
// Laid out as the toolkit's buttons are: the face 6 pixels inside the top and bottom edges,
// the icon and label centred inside the padding, and an optional hover text (`toolTip`).
Item {
    id: button
    property string kind: "text"
    property string text
    property string iconName
    property color contentColor: Theme.accent
    property int iconSize: 20
    property bool round: false
    property real iconRotation: 0
    property color iconColor: contentColor
    property real iconScale: 1
    property font font: Qt.font({ family: "Arial", weight: Font.Medium })
    property string toolTip
    property bool toolTipShown: hovered
    readonly property bool hovered: hover.hovered
    readonly property bool pressed: area.pressed
    readonly property alias background: face
    readonly property int topInset: 6
    readonly property int bottomInset: 6
    readonly property real padding: round ? 0 : 8
    readonly property real leftPadding: round ? 0 : 16
    readonly property real rightPadding: round ? 0 : 16
    signal clicked()

    implicitWidth: Math.max(face.implicitWidth, content.implicitWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(face.implicitHeight + topInset + bottomInset,
                             content.implicitHeight + 2 * padding)
    transform: Translate { y: button.hovered && button.enabled ? -2 : 0; Behavior on y { NumberAnimation { duration: 200 } } }

    Item {
        id: face
        y: button.topInset
        width: button.width
        height: button.height - button.topInset - button.bottomInset
        implicitWidth: button.round ? 40 : 64
        implicitHeight: button.round ? 40 : 36
        // The purple shadow under a tonal button the pointer is over (an outlined one's thin
        // rim casts next to none).
        SoftShadow {
            anchors.fill: parent
            visible: button.hovered && button.enabled && button.kind === "tonal"
            cornerRadius: fill.radius
            offsetY: 4
            blur: 12
            color: Theme.accentAlpha(0x40 / 255)
        }
        Rectangle {
            id: fill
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

    // The icon and label, centred (a full-width button keeps them in its middle).
    Item {
        id: content
        x: button.leftPadding
        y: button.padding
        width: button.width - button.leftPadding - button.rightPadding
        height: button.height - 2 * button.padding
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight
        Row {
            id: row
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
            Text {
                visible: button.text !== ""
                text: button.text
                font: button.font
                color: button.contentColor
                anchors.verticalCenter: parent.verticalCenter
            }
        }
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
        text: button.toolTip
        shown: button.toolTipShown
    }
}
