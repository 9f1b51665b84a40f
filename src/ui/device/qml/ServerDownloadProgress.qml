import QtQuick
import "qrc:/vexmira/theme"
import QtQuick.Controls
import QtQuick.Layouts

// The server file's download over the video area: percent and size as they arrive, and a
// button that cancels it. Shown only while a download runs.
Rectangle {
    id: box
    objectName: "serverDownloadProgress"
    // The session's ServerFileResolver (MirrorSession.serverFiles), or null.
    property QtObject files: null
    readonly property bool active: files !== null && files.downloading
    readonly property real fraction: active && files.bytesTotal > 0
                                     ? Math.min(1, files.bytesReceived / files.bytesTotal) : -1
    readonly property string percentText: fraction >= 0 ? Math.floor(fraction * 100) + "%" : ""
    readonly property string sizeText: !active ? ""
        : files.bytesTotal > 0 ? sizeOf(files.bytesReceived) + " / " + sizeOf(files.bytesTotal)
        : sizeOf(files.bytesReceived)

    function sizeOf(bytes) {
        return bytes >= 1048576 ? (bytes / 1048576).toFixed(1) + " MB" : (bytes / 1024).toFixed(1) + " KB"
    }

    visible: active
    implicitWidth: 260
    implicitHeight: layout.implicitHeight + 32
    radius: 12
    color: Theme.tint
    border.color: "#e3dafd"

    ColumnLayout {
        id: layout
        x: 16
        y: 16
        width: box.width - 32
        spacing: 8
        Label {
            Layout.fillWidth: true
            text: qsTr("正在下载 scrcpy 服务器")
            font.pixelSize: 15
            font.weight: Font.Bold
            color: Theme.accent
            wrapMode: Text.Wrap
        }
        // The bar: the part received in the accent colour over a pale track (pale alone while
        // the length is unknown).
        Rectangle {
            objectName: "serverDownloadTrack"
            Layout.fillWidth: true
            implicitHeight: 8
            radius: 4
            color: "#e3dafd"
            Rectangle {
                objectName: "serverDownloadFill"
                width: parent.width * Math.max(0, box.fraction)
                height: parent.height
                radius: 4
                color: Theme.accent
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Label {
                objectName: "serverDownloadPercent"
                text: box.percentText
                font.pixelSize: 14
                font.weight: Font.Medium
                color: Theme.accent
            }
            Label {
                objectName: "serverDownloadSize"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignRight
                text: box.sizeText
                font.pixelSize: 13
                color: "#6b7280"
            }
        }
        Button {
            objectName: "serverDownloadCancel"
            Layout.alignment: Qt.AlignRight
            text: qsTr("取消")
            flat: true
            focusPolicy: Qt.NoFocus
            contentItem: Label {
                text: parent.text
                font.pixelSize: 14
                font.weight: Font.Medium
                color: Theme.accent
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            onClicked: box.files.cancel()
        }
    }
}
