import QtQuick
import "qrc:/vexmira/theme"
import QtQuick.Layouts

// An alert box of the panel: "error", "warning" or "info", with a heading, a paragraph and
// optional buttons below.
Item {
    id: box
    property string type: "info"
    property string heading
    property string text
    // The failure's own words, behind "详情".
    property string technical
    property bool prominent: type !== "info"
    default property alias actions: actionRow.data

    readonly property color background: type === "error" ? Theme.errorFace : type === "warning" ? Theme.warningFace : Theme.tint
    readonly property color foreground: type === "error" ? Theme.error : type === "warning" ? Theme.warning : Theme.accent
    readonly property string iconName: type === "error" ? "close-circle" : type === "warning" ? "alert-circle" : "information"

    implicitHeight: layout.implicitHeight + 32

    SoftShadow {
        anchors.fill: parent
        cornerRadius: 12
        offsetY: 2
        blur: 10
        color: "#0d000000"
    }
    Rectangle {
        anchors.fill: parent
        radius: 12
        color: box.background
    }

    RowLayout {
        id: layout
        x: 16
        y: 16
        width: box.width - 32
        spacing: 12
        MdiIcon {
            iconName: box.iconName
            size: box.prominent ? 32 : 24
            color: box.foreground
            Layout.alignment: Qt.AlignTop
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 6
            Text {
                font.family: "Arial"
                objectName: "noticeHeading"
                visible: box.heading !== ""
                Layout.fillWidth: true
                text: box.heading
                wrapMode: Text.Wrap
                font.pixelSize: 16
                font.weight: Font.Bold
                color: box.foreground
            }
            Text {
                font.family: "Arial"
                objectName: "noticeText"
                visible: box.text !== ""
                Layout.fillWidth: true
                text: box.text
                wrapMode: Text.Wrap
                font.pixelSize: 14
                lineHeight: 1.3
                color: box.foreground
            }
            DetailsDisclosure {
                Layout.fillWidth: true
                technical: box.technical
                color: box.foreground
            }
            Flow {
                id: actionRow
                Layout.fillWidth: true
                spacing: 8
                visible: children.length > 0
            }
        }
    }
}
