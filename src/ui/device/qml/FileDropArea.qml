import QtQuick
import "qrc:/vexmira/theme"
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.impl
import QtQuick.Layouts
import Vexmira 1.0

// Files dropped on the device view: apps are installed, other files go to the phone's
// Downloads folder. While a drag is over the view a hint says what a drop will do; the queue
// of transfers shows at the bottom of the video area, each with its progress, its result and
// a cancel button.
DropArea {
    id: area
    objectName: "fileDropArea"
    // The drop queue (the session feature "fileDrop"): it knows the phone the files go to
    // and whether its session runs.
    required property FileTransferQueue queue
    property bool hasApp: false
    // The files of the drag over the view, read when it enters: some sources no longer hand
    // them out by the time of the drop.
    property var draggedUrls: []
    // Whether the drag the area holds still goes on. A drag that ends without a word to the
    // view (its source crashed, or the drop never came) leaves the area holding it, its hint
    // shown, and the next drag is not announced as entering: pointer motion over the view
    // tells, since a drag's source holds the pointer while the drag lasts.
    property bool dragLive: false
    property point pointerAtDrag
    function takeDrag(drag) {
        draggedUrls = Array.from(drag.urls)
        hasApp = draggedUrls.some(u => String(u).toLowerCase().endsWith(".apk"))
        pointerAtDrag = pointer.point.position
        dragLive = true
    }
    function forgetDrag() {
        dragLive = false
        draggedUrls = []
    }
    onEntered: drag => takeDrag(drag)
    onPositionChanged: drag => {
        if (!dragLive)
            takeDrag(drag)
    }
    HoverHandler {
        id: pointer
        // Only while a drag is held: in the way at other times, it would take the hover
        // events the video below needs to focus and to send the pointer's moves.
        enabled: area.dragLive
        // Hover events the scene makes up repeat the last position the window saw.
        onPointChanged: {
            const p = point.position
            if (area.dragLive && (p.x !== area.pointerAtDrag.x || p.y !== area.pointerAtDrag.y))
                area.forgetDrag()
        }
    }

    keys: ["text/uri-list"]
    // A drop is taken only when something of it is queued; otherwise the notice says why and
    // the source hears that nothing was done.
    onDropped: drop => {
        const urls = drop.urls.length > 0 ? drop.urls : draggedUrls
        forgetDrag()
        if (area.queue.drop(urls) > 0)
            drop.acceptProposedAction()
        else
            drop.accepted = false
    }
    onExited: forgetDrag()

    // The hint over the view while a drag is over it.
    Rectangle {
        objectName: "dropHint"
        anchors.fill: parent
        visible: area.containsDrag && area.dragLive
        radius: 16
        color: "#ccf1eefe"
        border.color: Theme.accent
        border.width: 2
        Column {
            anchors.centerIn: parent
            spacing: 8
            IconImage {
                anchors.horizontalCenter: parent.horizontalCenter
                source: "qrc:/vexmira/device/icons/" + (area.hasApp ? "package-down" : "file-upload-outline") + ".svg"
                sourceSize: Qt.size(48, 48)
                color: Theme.accent
            }
            Label {
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(implicitWidth, area.width - 32)
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                text: area.hasApp ? qsTr("松开以安装应用") : qsTr("松开以发送到手机的“下载”文件夹")
                color: "#7e22ce"
                font.pixelSize: 15
                font.weight: Font.DemiBold
            }
        }
    }

    // Why a drop did nothing.
    Rectangle {
        objectName: "dropNotice"
        visible: area.queue.notice !== ""
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        anchors.topMargin: 12
        width: Math.min(parent.width - 24, noticeRow.implicitWidth + 24)
        height: noticeRow.implicitHeight + 20
        radius: 12
        color: Theme.warningFace
        border.color: "#fde68a"
        RowLayout {
            id: noticeRow
            anchors.fill: parent
            anchors.margins: 10
            spacing: 8
            Label {
                objectName: "dropNoticeText"
                Layout.fillWidth: true
                text: area.queue.notice
                wrapMode: Text.Wrap
                color: "#b45309"
                font.pixelSize: 13
            }
            CancelButton { onClicked: area.queue.clearNotice() }
        }
        Timer {
            running: area.queue.notice !== ""
            interval: 8000
            onTriggered: area.queue.clearNotice()
        }
    }

    component CancelButton: AbstractButton {
        implicitWidth: 24
        implicitHeight: 24
        hoverEnabled: true
        background: Rectangle { radius: 12; color: parent.hovered ? "#14000000" : "transparent" }
        contentItem: Item {
            IconImage {
                anchors.centerIn: parent
                source: "qrc:/vexmira/device/icons/close.svg"
                sourceSize: Qt.size(16, 16)
                color: "#64748b"
            }
        }
    }

    // The queue, at the bottom of the view.
    Rectangle {
        objectName: "transferList"
        visible: area.queue.count > 0
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 8
        height: Math.min(list.contentHeight, 4 * 58) + header.height + 16
        radius: 12
        color: "#f2ffffff"
        border.color: Theme.accentPale

        RowLayout {
            id: header
            x: 12
            y: 8
            width: parent.width - 24
            Label {
                Layout.fillWidth: true
                text: area.queue.busy ? qsTr("正在发送到手机") : qsTr("发送完成")
                font.pixelSize: 13
                font.weight: Font.Bold
                color: "#333"
            }
            Label {
                visible: !area.queue.busy
                text: qsTr("清除")
                color: Theme.accent
                font.pixelSize: 12
                MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: area.queue.clearFinished() }
            }
        }

        ListView {
            id: list
            objectName: "transferView"
            anchors.top: header.bottom
            anchors.topMargin: 4
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 8
            clip: true
            model: area.queue
            spacing: 4
            delegate: ColumnLayout {
                id: row
                required property int index
                required property string name
                required property bool isApp
                required property int transferState
                required property real progress
                required property string message
                readonly property bool over: transferState === FileTransferQueue.Done || transferState === FileTransferQueue.Failed
                                             || transferState === FileTransferQueue.Cancelled
                width: ListView.view.width
                spacing: 2
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    IconImage {
                        source: "qrc:/vexmira/device/icons/" + (row.isApp ? "package-down" : "file-upload-outline") + ".svg"
                        sourceSize: Qt.size(18, 18)
                        color: Theme.accent
                    }
                    Label {
                        Layout.fillWidth: true
                        text: row.name
                        elide: Text.ElideMiddle
                        font.pixelSize: 13
                        color: "#333"
                    }
                    CancelButton {
                        visible: row.transferState === FileTransferQueue.Waiting || row.transferState === FileTransferQueue.Pushing
                        onClicked: area.queue.cancel(row.index)
                    }
                }
                ProgressBar {
                    Layout.fillWidth: true
                    visible: !row.over
                    value: row.progress
                    indeterminate: row.transferState === FileTransferQueue.Installing
                    Material.accent: Theme.accent
                }
                Label {
                    Layout.fillWidth: true
                    visible: text !== ""
                    text: row.transferState === FileTransferQueue.Pushing ? Math.round(row.progress * 100) + " %" : row.message
                    wrapMode: Text.Wrap
                    font.pixelSize: 12
                    color: row.transferState === FileTransferQueue.Failed ? Theme.error
                         : row.transferState === FileTransferQueue.Done ? "#059669" : "#64748b"
                }
            }
        }
    }
}
