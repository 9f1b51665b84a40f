import QtQuick
import "qrc:/vexmira/theme"
import QtQuick.Layouts

// One row of the device list: avatar, name (or serial), serial or address, check mark and
// delete button.
Item {
    id: row
    // The row's device, from the list's roles.
    required property string serial
    required property string title
    required property string subtitle
    required property bool isNetwork
    // The phone asks its user to allow USB debugging.
    required property bool waitingForApproval
    required property bool selected
    required property bool connected
    property bool narrow: false

    signal clicked()
    signal removeClicked()

    implicitHeight: content.implicitHeight + 2 * (narrow ? 12 : 16)

    HoverHandler { id: hover }
    // Under the row's content, so the delete button's clicks do not reach the row.
    MouseArea {
        objectName: "rowArea"
        anchors.fill: parent
        z: -1
        cursorShape: Qt.PointingHandCursor
        onClicked: row.clicked()
    }

    SoftShadow {
        z: -3
        anchors.fill: parent
        cornerRadius: face.radius
        offsetY: hover.hovered ? 4 : 2
        blur: hover.hovered ? 12 : 8
        color: hover.hovered ? Theme.accentAlpha(0x1a / 255) : "#05000000"
    }
    Rectangle {
        id: face
        z: -2
        anchors.fill: parent
        radius: 12
        color: hover.hovered ? Theme.tint : "#ffffff"
        border.width: 1
        border.color: hover.hovered ? Theme.accentBorder : "#f0f0f0"
        Behavior on color { ColorAnimation { duration: 300 } }
    }

    RowLayout {
        id: content
        x: row.narrow ? 12 : 16
        width: row.width - 2 * x
        anchors.verticalCenter: parent.verticalCenter
        // Tight enough that a network address stays whole beside the check mark and the
        // delete button at the window's default width.
        spacing: 8

        Item {
            Layout.preferredWidth: 40
            Layout.preferredHeight: 40
            Layout.rightMargin: 4
            SoftShadow {
                anchors.fill: parent
                cornerRadius: avatar.radius
                offsetX: 2
                offsetY: hover.hovered ? 6 : 4
                blur: hover.hovered ? 12 : 8
                color: hover.hovered ? Theme.accentAlpha(0x66 / 255) : Theme.accentAlpha(0x4d / 255)
            }
            Rectangle {
                id: avatar
                anchors.fill: parent
                radius: 20
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: Theme.accentLight }
                    GradientStop { position: 1; color: Theme.accent }
                }
            }
            MdiIcon {
                anchors.centerIn: parent
                iconName: row.isNetwork ? "lan" : "cellphone"
                size: 24
                color: "white"
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            Text {
                font.family: "Arial"
                objectName: "rowTitle"
                Layout.fillWidth: true
                text: row.title
                elide: Text.ElideRight
                color: Theme.textStrong
                font.pixelSize: 16
                font.weight: Font.DemiBold
            }
            Text {
                font.family: "Arial"
                objectName: "rowSubtitle"
                Layout.fillWidth: true
                text: row.subtitle
                elide: Text.ElideRight
                // The accent colour while the phone asks its user to allow USB debugging.
                color: row.waitingForApproval ? Theme.accent : Theme.textMuted
                font.pixelSize: 13
            }
        }

        MdiIcon {
            objectName: "checkMark"
            visible: row.selected
            iconName: "check-circle"
            size: 24
            color: row.connected ? Theme.accent : Theme.accentFaint
        }

        PanelButton {
            id: deleteButton
            objectName: "deleteButton"
            Layout.preferredWidth: 35
            Layout.preferredHeight: 35
            round: true
            kind: "text"
            iconName: "delete"
            iconSize: 20
            contentColor: Theme.iconMuted
            iconColor: hovered ? Theme.error : Theme.iconMuted
            iconScale: hovered ? 1.15 : 1
            background.implicitWidth: 35
            background.implicitHeight: 35
            toolTip: qsTr("移除设备")
            onClicked: row.removeClicked()
        }
    }
}
