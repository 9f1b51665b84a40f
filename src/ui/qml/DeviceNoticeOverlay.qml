import QtQuick
import QtQuick.Controls
import Vexmira 1.0

// The device view's notice (DeviceNotice), drawn over the lower part of the video area in
// the panel's box style, with its buttons: retry, back to the list, or dismiss.
Item {
    id: overlay
    objectName: "deviceNoticeOverlay"
    anchors.fill: parent
    // The view's video container.
    property Item videoContainer: null
    readonly property QtObject notice: DeviceNotice

    Connections {
        target: overlay.notice
        function onRetryRequested() {
            // The session starts again in the container.
            SessionController.restart()
        }
    }

    NoticeBox {
        id: box
        objectName: "deviceNotice"
        visible: overlay.notice !== null && overlay.notice.shown
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 12
        type: overlay.notice ? overlay.notice.type : "error"
        heading: overlay.notice ? overlay.notice.heading : ""
        text: overlay.notice ? overlay.notice.text : ""
        technical: overlay.notice ? overlay.notice.technical : ""

        PanelButton {
            objectName: "noticePickFileButton"
            visible: overlay.notice !== null && overlay.notice.canPickServerFile
            text: qsTr("选择文件…")
            contentColor: box.foreground
            onClicked: overlay.notice.pickServerFile()
        }
        PanelButton {
            objectName: "noticeRetryButton"
            visible: overlay.notice !== null && overlay.notice.canRetry
            text: qsTr("重试")
            contentColor: box.foreground
            onClicked: overlay.notice.retry()
        }
        PanelButton {
            objectName: "noticeBackButton"
            visible: overlay.notice !== null && overlay.notice.canGoBack
            text: qsTr("返回设备列表")
            contentColor: box.foreground
            onClicked: overlay.notice.goBackToList()
        }
        PanelButton {
            objectName: "noticeOpenFolderButton"
            visible: overlay.notice !== null && overlay.notice.canOpenFolder
            text: qsTr("打开文件夹")
            contentColor: box.foreground
            onClicked: overlay.notice.openFolder()
        }
        PanelButton {
            objectName: "noticeDismissButton"
            visible: overlay.notice !== null && overlay.notice.canDismiss
            text: qsTr("知道了")
            contentColor: box.foreground
            onClicked: overlay.notice.clear()
        }
    }
}
