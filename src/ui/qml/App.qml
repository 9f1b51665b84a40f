import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Window
import Vexmira 1.0

// The root: the title bar above the main area, which shows the current route's view. A
// Control, so its font reaches every control below it.
Control {
    id: app
    objectName: "app"

    // customTheme: the Material light defaults with this primary colour.
    readonly property color primaryColor: "#c084fc"
    readonly property string roomName: "default-room"
    readonly property bool transparentSurface: AppearanceSettings.useTransparentBackground
    readonly property bool fullScreen: Window.window !== null
                                       && Window.window.visibility === Window.FullScreen

    // Routing: the current path and the history of visited paths (one entry at start).
    readonly property var routes: ({ "/": "home", "/detail": "detail", "/settings": "settings" })
    property string currentPath: "/"
    readonly property string currentRoute: routes[currentPath] || "home"
    property var history: ["/"]

    function navigate(path) {
        if (!(path in routes) || path === currentPath)
            return
        history = history.concat([path])
        currentPath = path
    }
    function goBack() {
        if (history.length > 1) {
            const h = history.slice(0, history.length - 1)
            history = h
            currentPath = h[h.length - 1]
        } else {
            navigate("/")
        }
    }

    anchors.fill: parent
    padding: 0
    background: null
    Material.theme: Material.Light
    Material.primary: primaryColor
    Material.accent: primaryColor
    font.family: "Arial"

    // The application container: white unless "transparent-surface" applies.
    Rectangle {
        id: container
        objectName: "appContainer"
        anchors.fill: parent
        color: app.transparentSurface ? "transparent" : "#fff"
        Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }

        Column {
            anchors.fill: parent

            TopNavBar {
                id: topNavBar
                width: parent.width
                visible: !app.fullScreen
                showBack: app.currentRoute !== "home"
                onBackClicked: app.goBack()
                onSettingsClicked: app.navigate("/settings")
            }

            // The main area.
            Item {
                id: mainArea
                objectName: "mainArea"
                width: parent.width
                height: parent.height - (topNavBar.visible ? topNavBar.height : 0)
                clip: true

                Home {
                    id: home
                    anchors.fill: parent
                    visible: app.currentRoute === "home"
                    roomName: app.roomName
                    onOpenDetail: if (app.currentRoute !== "detail") app.navigate("/detail")
                }

                Loader {
                    id: routeView
                    objectName: "routeView"
                    anchors.fill: parent
                    active: app.currentRoute !== "home"
                    // A new view per visit: changing the component recreates it.
                    sourceComponent: app.currentRoute === "settings" ? app.settingsView
                                   : app.currentRoute === "detail" ? detailView : null
                    onLoaded: if (app.currentRoute === "settings") item.roomName = app.roomName
                }
            }
        }
    }

    // The device view's notice leads back to the list when the phone stayed away.
    Connections {
        target: typeof DeviceNotice !== "undefined" ? DeviceNotice : null
        function onBackRequested() { app.navigate("/") }
    }

    // Above everything else, so the window's edges resize it wherever the pointer meets them.
    ResizeGrips {
        z: 1000001
    }

    // The size and position the user leaves are kept for the next start; while the window
    // is being dragged only the last of a burst is written.
    Timer {
        id: rememberPlacement
        interval: 400
        onTriggered: if (app.Window.window && app.Window.window.visibility === Window.Windowed)
                         WindowPlacement.remember()
    }
    Connections {
        target: app.Window.window
        function onXChanged() { rememberPlacement.restart() }
        function onYChanged() { rememberPlacement.restart() }
        function onWidthChanged() { rememberPlacement.restart() }
        function onHeightChanged() { rememberPlacement.restart() }
    }

    // The settings view is read from its file on the first visit, so that its types (and the
    // graphical effects behind its cards) load then, not at start.
    property Component settingsView: null
    onCurrentRouteChanged: if (currentRoute === "settings" && !settingsView)
                               settingsView = Qt.createComponent("SettingsView.qml")

    Component {
        id: detailView
        Item {
            property string roomName: app.roomName
            // The device view comes from its own resource; until it is built the view is empty.
            Loader {
                id: deviceView
                anchors.fill: parent
                source: "qrc:/vexmira/device/DeviceView.qml"
                onLoaded: {
                    if (!item)
                        return
                    if ("roomName" in item)
                        item.roomName = app.roomName
                    // The video's opacity on three nested layers, so the picture shows at
                    // the cube of the fraction: the wrapper and the container here, the
                    // picture itself from the interface's start-up. Nothing else in the
                    // view (the toolbar) takes it.
                    const container = ("videoContainer" in item) ? item.videoContainer : null
                    if (!container)
                        return
                    container.opacity = Qt.binding(() => AppearanceSettings.videoLayerOpacity)
                    const wrapper = container.parent
                    if (wrapper && wrapper.objectName === "videoWrapper")
                        wrapper.opacity = Qt.binding(() => AppearanceSettings.videoLayerOpacity)
                }
            }
        }
    }
}
