import QtQuick
import "qrc:/vexmira/theme"
import QtQuick.Layouts
import Vexmira 1.0

// The window's own title bar: logo, title, and the background, settings, back, pin and close
// buttons. The bar itself is the drag region; its buttons stay clickable.
Rectangle {
    id: bar
    objectName: "topNavBar"

    property string title: ""
    property bool showBack: false
    readonly property bool transparent: AppearanceSettings.useTransparentBackground
    readonly property bool pinned: TopNavBarController.pinned

    signal backClicked()
    signal settingsClicked()

    implicitHeight: 48
    height: Math.max(32, implicitHeight)
    color: transparent ? "transparent" : "#fff"

    // The bar starts once it is in its window (a view sets the window after creating the
    // root), and stops when it goes away.
    readonly property var hostWindow: Window.window
    property bool _started: false
    function _startOnce() {
        if (_started || !hostWindow)
            return
        _started = true
        TopNavBarController.start(hostWindow)
    }
    onHostWindowChanged: _startOnce()
    Component.onCompleted: _startOnce()
    Component.onDestruction: if (_started) TopNavBarController.stop()

    // The drag region under the buttons: the host's item when it is built, else a plain
    // system move of the window.
    Loader {
        id: dragRegion
        anchors.fill: parent
        source: "qrc:/vexmira/host/qml/WindowDragRegion.qml"
    }
    MouseArea {
        anchors.fill: parent
        enabled: dragRegion.status !== Loader.Ready
        acceptedButtons: Qt.LeftButton
        onPressed: if (Window.window) Window.window.startSystemMove()
    }

    Rectangle {
        objectName: "bottomBorder"
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: 1
        color: bar.transparent ? "transparent" : Qt.rgba(0, 0, 0, 0.08)
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        spacing: 8

        Image {
            objectName: "logo"
            source: "qrc:/vexmira/ui/assets/app-logo.png"
            Layout.preferredWidth: 28
            Layout.preferredHeight: 28
            Layout.bottomMargin: 4
            sourceSize: Qt.size(56, 56)
            fillMode: Image.PreserveAspectFit
            smooth: true
            Accessible.name: "Vexmira"
        }
        Text {
            font.family: "Arial"
            objectName: "title"
            text: bar.title !== "" ? bar.title : qsTr("Vexmira")
            font.pixelSize: 12
            font.weight: Font.DemiBold
            color: Theme.titleText
        }
        Item { Layout.fillWidth: true }

        NavIconButton {
            objectName: "backgroundButton"
            iconName: bar.transparent ? "checkbox-blank-circle-outline" : "checkbox-blank-circle"
            hoverText: bar.transparent ? qsTr("Switch to white background") : qsTr("Switch to transparent background")
            onClicked: AppearanceSettings.toggleTransparentBackground()
        }
        NavIconButton {
            objectName: "settingsButton"
            iconName: "cog-outline"
            onClicked: bar.settingsClicked()
        }
        Row {
            objectName: "windowControls"
            spacing: 4
            NavIconButton {
                objectName: "backButton"
                iconName: "arrow-left"
                visible: bar.showBack
                onClicked: bar.backClicked()
            }
            NavIconButton {
                objectName: "pinButton"
                iconName: bar.pinned ? "pin" : "pin-outline"
                iconColor: bar.pinned ? Theme.accentLight : Theme.icon
                hoverText: bar.pinned ? qsTr("取消置顶") : qsTr("窗口置顶")
                onClicked: TopNavBarController.togglePin()
            }
            NavIconButton {
                objectName: "closeButton"
                iconName: "close"
                iconColor: Theme.close
                onClicked: TopNavBarController.closeWindow()
            }
        }
    }
}
