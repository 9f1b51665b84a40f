import QtQuick
import Vexmira 1.0

// The view of the route "detail": the mirrored video beside the device toolbar.
Item {
    id: view
    objectName: "deviceView"
    anchors.fill: parent

    readonly property alias videoContainer: videoContainer
    // The notice drawn over the video, when the interface provides it.
    property Item noticeOverlay: null

    Item {
        id: layout
        objectName: "deviceLayout"
        anchors.fill: parent
        anchors.margins: 16

        NavigationBar {
            id: navigationBar
            anchors.fill: parent
            controller: videoContainer.controller
            appearance: AppearanceSettings
            session: MirrorSession
            device: DeviceManager.device
            deviceName: DeviceManager.deviceName
            recordingService: RecordingService
            placement: WindowPlacement
            // The video's opacity on three nested layers, so the picture shows at the cube
            // of the fraction: the wrapper and the container here, the picture itself from
            // the interface's start-up. Nothing else in the view (the toolbar) takes it.
            videoOpacity: AppearanceSettings.videoLayerOpacity
            focusVideo: function () { videoContainer.forceActiveFocus() }
        }
    }

    // The server file's download, over the video area while it runs.
    ServerDownloadProgress {
        objectName: "serverDownloadProgress"
        parent: navigationBar.videoWrapper
        anchors.centerIn: parent
        width: Math.min(parent.width - 24, 280)
        z: 1
        files: MirrorSession.serverFiles
    }

    // Files dropped on the video go to the phone. It lives in the video area, so it follows
    // the video into full screen.
    FileDropArea {
        id: fileDrop
        parent: navigationBar.videoWrapper
        anchors.fill: parent
        z: 10
        queue: FileDropFeature
    }

    // How the video path is doing, over the picture's top-left corner below the phone's
    // status bar (at most 5 % of a phone screen's height); off unless switched on.
    StatsOverlay {
        id: stats
        objectName: "statsOverlay"
        parent: navigationBar.videoWrapper
        readonly property real frameWidth: MirrorSession.width
        readonly property real frameHeight: MirrorSession.height
        readonly property real scale_: frameWidth > 0 && frameHeight > 0
                                       ? Math.min(parent.width / frameWidth, parent.height / frameHeight) : 0
        readonly property real pictureLeft: (parent.width - frameWidth * scale_) / 2
        readonly property real pictureTop: (parent.height - frameHeight * scale_) / 2
        x: Math.round(pictureLeft + 8)
        y: Math.round(pictureTop + Math.max(8, frameHeight * scale_ * 0.05 + 4))
        z: 11
        visible: AppearanceSettings.statsOverlay
        session: StatsFeature.session
    }

    // The text an input method is composing. The phone cannot show a composition, so it shows
    // here, just above the place last pressed on the video (the phone's text field, usually);
    // the input method lists its candidates just below that place.
    Rectangle {
        id: preedit
        objectName: "preeditBubble"
        parent: navigationBar.videoWrapper
        readonly property Item container: view.videoContainer
        readonly property string text: container ? container.preeditText : ""
        readonly property rect at: container ? container.preeditRect : Qt.rect(0, 0, 0, 0)
        visible: text !== ""
        z: 12
        width: Math.min(preeditLabel.implicitWidth + 16, parent.width)
        height: preeditLabel.implicitHeight + 8
        x: Math.max(0, Math.min(at.x, parent.width - width))
        y: Math.max(0, at.y - height - 4)
        radius: 6
        color: "#1e293b"
        opacity: 0.92

        Text {
            id: preeditLabel
            objectName: "preeditText"
            anchors.centerIn: parent
            width: Math.min(implicitWidth, preedit.parent.width - 16)
            elide: Text.ElideLeft
            text: preedit.text
            color: "white"
            font.pixelSize: 16
            font.underline: true
        }
    }

    // The phone's screen, shown and operated; the first child of the video area, under the
    // drop area, the overlays and the notice.
    VideoContainer {
        id: videoContainer
        parent: navigationBar.videoWrapper
        anchors.fill: parent
        opacity: AppearanceSettings.videoLayerOpacity
        session: MirrorSession
    }

    Component.onCompleted: {
        // The notice over the video area, from the interface's own views (absent in tests
        // that show the device view alone). A child of the video wrapper, so it follows the
        // video into full screen.
        const overlay = Qt.createComponent("qrc:/vexmira/ui/DeviceNoticeOverlay.qml")
        if (overlay.status === Component.Ready)
            view.noticeOverlay = overlay.createObject(navigationBar.videoWrapper, {
                "videoContainer": videoContainer, "z": 10 })
        navigationBar.toolbar.viewMounted()
    }
}
