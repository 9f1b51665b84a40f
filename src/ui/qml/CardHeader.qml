import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A card's header: title (with an optional status text), subtitle and extra content on the
// left, `controls` on the right; stacked vertically on a narrow page.
GridLayout {
    id: header
    property bool narrow: false
    property string title
    property string subtitle
    property string status
    property bool statusOn: false
    property Item controls: null
    default property alias extra: textColumn.data

    columns: narrow ? 1 : 2
    columnSpacing: 12
    rowSpacing: 12

    ColumnLayout {
        id: textColumn
        Layout.fillWidth: true
        spacing: 2

        Row {
            Label {
                objectName: "cardTitle"
                text: header.title
                font.pixelSize: 15
                font.weight: Font.Bold
                font.letterSpacing: -0.025 * 15
                color: "#1e293b"
            }
            Label {
                objectName: "cardStatus"
                visible: header.status !== ""
                text: header.status
                leftPadding: 8
                anchors.baseline: parent.children[0].baseline
                font.pixelSize: 12
                font.weight: Font.Medium
                color: header.statusOn ? "#10b981" : "#94a3b8"
                Behavior on color { ColorAnimation { duration: 200 } }
            }
        }
        Label {
            objectName: "cardSubtitle"
            visible: header.subtitle !== ""
            Layout.fillWidth: true
            text: header.subtitle
            wrapMode: Text.Wrap
            font.pixelSize: 12
            lineHeight: 1.4
            color: "#64748b"
        }
    }

    Item {
        id: controlsSlot
        visible: header.controls !== null
        Layout.alignment: Qt.AlignTop | (header.narrow ? Qt.AlignLeft : Qt.AlignRight)
        implicitWidth: header.controls ? header.controls.implicitWidth : 0
        implicitHeight: header.controls ? header.controls.implicitHeight : 0
        Component.onCompleted: if (header.controls) header.controls.parent = controlsSlot
    }
}
