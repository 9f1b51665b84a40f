import QtQuick
import "qrc:/vexmira/theme"
import QtQuick.Window
import Vexmira 1.0

// The root: the title bar above the main area, which shows the current view. The first page
// is drawn without Qt Quick Controls; the views that use them bring the controls library, and
// the app's font and colours for them, along (ControlsPage).
Item {
    id: app
    objectName: "app"

    readonly property bool transparentSurface: AppearanceSettings.useTransparentBackground
    readonly property bool fullScreen: Window.window !== null
                                       && Window.window.visibility === Window.FullScreen

    // The views above the home view ("settings", "detail"), in the order they were visited:
    // a stack whose top is shown. "Back" returns to the one below; going home empties it.
    property var views: []
    readonly property string currentRoute: views.length > 0 ? views[views.length - 1] : "home"

    function navigate(route) {
        if (route === currentRoute)
            return
        views = route === "home" ? [] : views.concat([route])
    }
    function goBack() {
        if (views.length > 0)
            views = views.slice(0, views.length - 1)
    }

    anchors.fill: parent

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
                onSettingsClicked: app.navigate("settings")
            }

            // The main area: the home view, made once and kept while the others show, or the
            // view on top of the stack. Only that one is built: each visit builds its view
            // anew, and a covered view is taken down (the device view's container would
            // otherwise keep the keyboard). Both are read from their files on their first
            // visit, so that their types (and the controls library) load then, not at start;
            // the device view comes from its own resource.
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
                    onOpenDetail: if (app.currentRoute !== "detail") app.navigate("detail")
                }
                Loader {
                    id: routeView
                    objectName: "routeView"
                    anchors.fill: parent
                    active: app.currentRoute !== "home"
                    source: "ControlsPage.qml"
                    onLoaded: item.page = Qt.binding(() => app.currentRoute === "settings"
                                                           ? Qt.resolvedUrl("SettingsView.qml")
                                                           : app.currentRoute === "detail"
                                                             ? "qrc:/vexmira/device/DeviceView.qml" : "")
                }
            }
        }
    }

    // The device view's notice leads back to the list when the phone stayed away.
    Connections {
        target: DeviceNotice
        function onBackRequested() { app.navigate("home") }
    }

    // Above everything else, so the window's edges resize it wherever the pointer meets them.
    ResizeGrips {
        z: Theme.resizeGripLayer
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
}
