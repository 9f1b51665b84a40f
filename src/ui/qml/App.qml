import QtQuick
import "qrc:/vexmira/theme"
import QtQuick.Templates as T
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

    // The views, in the order they were visited: the home view at the bottom, the current
    // one on top. "Back" returns to the one below; going home drops all above it.
    readonly property string currentRoute: stack.currentItem && stack.currentItem !== home
                                           ? stack.currentItem.route : "home"

    function navigate(route) {
        if (route === currentRoute)
            return
        if (route === "home")
            stack.pop(null)
        else
            stack.push(route === "settings" ? settingsPage : detailPage)
    }
    function goBack() {
        if (stack.depth > 1)
            stack.pop()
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

            // The main area: the current view, without transitions.
            T.StackView {
                id: stack
                objectName: "mainArea"
                width: parent.width
                height: parent.height - (topNavBar.visible ? topNavBar.height : 0)
                clip: true
                initialItem: Home {
                    id: home
                    onOpenDetail: if (app.currentRoute !== "detail") app.navigate("detail")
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

    // The views above the home view. Each visit builds its view anew, and a view covered by
    // another is taken down until it is shown again (the device view's container would
    // otherwise keep the keyboard). Both are read from their files on their first visit, so
    // that their types (and the controls library) load then, not at start; the device view
    // comes from its own resource.
    Component {
        id: settingsPage
        Loader {
            readonly property string route: "settings"
            active: T.StackView.status === T.StackView.Active
            source: "ControlsPage.qml"
            onLoaded: item.page = Qt.resolvedUrl("SettingsView.qml")
        }
    }
    Component {
        id: detailPage
        Loader {
            readonly property string route: "detail"
            active: T.StackView.status === T.StackView.Active
            source: "ControlsPage.qml"
            onLoaded: item.page = "qrc:/vexmira/device/DeviceView.qml"
        }
    }
}
