import QtQuick
import "qrc:/vexmira/theme"
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vexmira 1.0

// The video beside the device toolbar: ten commands, a divider, then Back, Home and app
// switch. In full screen the toolbar is not built at all and the video container alone fills
// the window, over everything else; the toolbar then keeps the canvas as high as the window.
Item {
    id: bar
    objectName: "navigationBar"
    // "vertical": the buttons stand in a column right of the video; "horizontal": in a row.
    property string direction: "vertical"
    // The video container goes here.
    default property alias content: videoWrapper.data
    readonly property alias videoWrapper: videoWrapper
    readonly property alias toolbar: toolbar
    // What the toolbar works with, set by the view that holds the bar (each may stay null
    // where a test shows the bar alone): the session's control channel (the video
    // container's `controller`), the appearance settings (the stats overlay's switch), the
    // mirroring session, the connected device and its name, the recording service and the
    // window placement (the actual-size toggle).
    property QtObject controller: null
    property QtObject appearance: null
    property QtObject session: null
    property QtObject device: null
    property string deviceName
    property QtObject recordingService: null
    property QtObject placement: null
    // The video's opacity inside the bar (the full-screen host does not take it).
    property real videoOpacity: 1
    // Gives the video container keyboard focus again (set by the view holding the container).
    property var focusVideo: function () {}
    // The window's full-screen state; the view shows the video alone then.
    readonly property bool fullScreen: Window.window !== null
                                       && Window.window.visibility === Window.FullScreen

    DeviceToolbar {
        id: toolbar
        fullScreen: bar.fullScreen
        controller: bar.controller
        session: bar.session
        device: bar.device
        deviceName: bar.deviceName
        recordingService: bar.recordingService
        onFocusVideoRequested: bar.focusVideo()
        onLeaveFullScreenRequested: bar.leaveFullScreen()
    }

    function toggleFullScreen() {
        const window = Window.window
        if (!window)
            return
        if (bar.fullScreen)
            window.showNormal()
        else
            window.showFullScreen()
    }
    // Resizes the window so that the picture shows one screen pixel per video pixel.
    function showActualSize() {
        const window = Window.window
        if (!window || !bar.session || !bar.placement || bar.fullScreen)
            return
        bar.placement.showPictureAtPixelSize(Qt.size(videoWrapper.width, videoWrapper.height),
                                               Qt.size(bar.session.width, bar.session.height),
                                               bar.Screen.devicePixelRatio)
    }
    function leaveFullScreen() {
        if (Window.window && bar.fullScreen)
            Window.window.showNormal()
    }

    // The video container moves to the full-screen host and back, whichever way the window
    // entered or left full screen.
    onFullScreenChanged: {
        const from = bar.fullScreen ? videoWrapper : fullScreenHost
        const to = bar.fullScreen ? fullScreenHost : videoWrapper
        for (const child of Array.from(from.children)) {
            if (child !== backdrop)
                child.parent = to
        }
        bar.focusVideo()
    }

    // Covers the whole window while in full screen, with a black backdrop behind the video.
    Item {
        id: fullScreenHost
        objectName: "fullScreenHost"
        parent: bar.Window.window ? bar.Window.window.contentItem : bar
        anchors.fill: parent
        visible: bar.fullScreen
        z: Theme.fullScreenLayer
        Rectangle {
            id: backdrop
            anchors.fill: parent
            color: "black"
        }
    }

    GridLayout {
        anchors.fill: parent
        flow: bar.direction === "horizontal" || bar.fullScreen ? GridLayout.TopToBottom
                                                               : GridLayout.LeftToRight
        rows: bar.direction === "horizontal" || bar.fullScreen ? 2 : 1
        columns: bar.direction === "horizontal" || bar.fullScreen ? 1 : 2
        rowSpacing: 0
        columnSpacing: 0

        Item {
            id: videoWrapper
            objectName: "videoWrapper"
            opacity: bar.videoOpacity
            Layout.fillWidth: true
            Layout.fillHeight: true
        }

        Loader {
            id: controlWrapper
            objectName: "controlWrapper"
            active: !bar.fullScreen
            visible: active
            Layout.preferredWidth: bar.direction === "horizontal" ? -1 : 60
            Layout.preferredHeight: bar.direction === "horizontal" ? 60 : -1
            Layout.fillHeight: bar.direction !== "horizontal"
            Layout.fillWidth: bar.direction === "horizontal"
            sourceComponent: toolbarCard
        }
    }

    Component {
        id: toolbarCard
        Item {
            Pane {
                id: card
                objectName: "toolbarCard"
                anchors.centerIn: parent
                padding: 4
                // A raised, pill-shaped card: shadow 0 2px 8px #0000001a, kept inside the
                // card's box.
                background: Item {
                    clip: true
                    SoftShadow {
                        anchors.fill: parent
                        cornerRadius: face.radius
                        offsetY: 2
                        blur: 8
                        color: "#1a000000"
                    }
                    Rectangle {
                        id: face
                        anchors.fill: parent
                        color: "white"
                        radius: Math.min(width, height) / 2
                    }
                }
                focusPolicy: Qt.ClickFocus
                activeFocusOnTab: true

                GridLayout {
                    id: buttons
                    flow: bar.direction === "horizontal" ? GridLayout.LeftToRight : GridLayout.TopToBottom
                    rows: bar.direction === "horizontal" ? 1 : -1
                    columns: bar.direction === "horizontal" ? -1 : 1
                    rowSpacing: 0
                    columnSpacing: 4

                    ToolbarButton {
                        objectName: "camera"
                        iconName: "camera"
                        label: qsTr("Camera")
                        enabled: toolbar.hasServerClient
                        onClicked: toolbar.takeScreenshot()
                    }
                    ToolbarButton {
                        objectName: "record"
                        iconName: "radiobox-marked"
                        label: toolbar.recordLabel
                        active: toolbar.recording
                        enabled: toolbar.recording || toolbar.canRecord
                        onClicked: toolbar.toggleRecording()
                    }
                    ToolbarButton {
                        objectName: "fullscreen"
                        iconName: bar.fullScreen ? "fullscreen-exit" : "fullscreen"
                        label: qsTr("全屏")
                        enabled: toolbar.hasServerClient
                        onClicked: bar.toggleFullScreen()
                    }
                    ToolbarButton {
                        objectName: "privacy"
                        iconName: toolbar.screenOn ? "eye-outline" : "eye-closed"
                        label: qsTr("隐私模式")
                        enabled: toolbar.hasServerClient
                        onClicked: toolbar.togglePrivacy()
                    }
                    ToolbarButton {
                        objectName: "rotate"
                        iconName: "screen-rotation"
                        iconSize: 18
                        label: qsTr("旋转")
                        enabled: toolbar.hasServerClient
                        onClicked: toolbar.rotate()
                    }
                    ToolbarButton {
                        objectName: "notification"
                        iconName: "bell-cog-outline"
                        label: qsTr("通知栏")
                        enabled: toolbar.hasServerClient
                        onClicked: toolbar.toggleNotificationPanel()
                    }
                    ToolbarButton {
                        objectName: "volumeUp"
                        iconName: "volume-plus"
                        label: qsTr("音量 + ")
                        enabled: toolbar.hasServerClient
                        onClicked: toolbar.volumeUp()
                    }
                    ToolbarButton {
                        objectName: "volumeDown"
                        iconName: "volume-minus"
                        label: qsTr("音量 -")
                        enabled: toolbar.hasServerClient
                        onClicked: toolbar.volumeDown()
                    }
                    ToolbarButton {
                        objectName: "power"
                        iconName: "power-standby"
                        label: qsTr("电源")
                        enabled: toolbar.hasDevice
                        onClicked: toolbar.power()
                    }
                    ToolbarButton {
                        objectName: "restore"
                        iconName: "restore"
                        label: qsTr("还原设备")
                        onClicked: toolbar.restore()
                    }
                    Rectangle {
                        objectName: "divider"
                        Layout.preferredWidth: bar.direction === "horizontal" ? 2 : 35
                        Layout.preferredHeight: bar.direction === "horizontal" ? 35 : 2
                        Layout.topMargin: bar.direction === "horizontal" ? 0 : 4
                        Layout.bottomMargin: bar.direction === "horizontal" ? 0 : 4
                        color: "#2196F3"
                    }

                    NavigationKeyButton {
                        objectName: "back"
                        iconName: "arrow-left"
                        label: qsTr("返回")
                        key: DeviceToolbar.Back
                        commands: toolbar
                    }
                    NavigationKeyButton {
                        objectName: "home"
                        iconName: "circle-outline"
                        label: qsTr("桌面")
                        key: DeviceToolbar.Home
                        commands: toolbar
                    }
                    NavigationKeyButton {
                        objectName: "appSwitch"
                        iconName: "square-outline"
                        label: qsTr("菜单")
                        key: DeviceToolbar.AppSwitch
                        commands: toolbar
                    }

                    // The view's own commands, after the phone's.
                    Item {
                        Layout.preferredWidth: 8
                        Layout.preferredHeight: 8
                    }
                    ToolbarButton {
                        objectName: "actualSize"
                        iconName: "aspect-ratio"
                        label: qsTr("原始大小 (1:1)")
                        // A toggle: lit while on; the next press restores the window.
                        active: bar.placement !== null && bar.placement.pictureAtPixelSize
                        activeColor: Theme.accent
                        enabled: toolbar.hasServerClient && bar.session !== null
                                 && bar.session.width > 0 && bar.placement !== null
                        onClicked: bar.showActualSize()
                    }
                    ToolbarButton {
                        objectName: "statsOverlay"
                        iconName: "chart-box-outline"
                        label: qsTr("统计信息")
                        active: bar.appearance !== null && bar.appearance.statsOverlay
                        activeColor: Theme.accent
                        enabled: bar.appearance !== null
                        onClicked: bar.appearance.toggleStatsOverlay()
                    }

                }
            }
        }
    }
}
