import QtQuick
import Vexmira 1.0

// The view of the route "detail": the mirrored video beside the device toolbar.
Item {
    id: view
    objectName: "deviceView"
    anchors.fill: parent

    // The session's video container, when the control layer provides one.
    property Item videoContainer: null

    Item {
        id: layout
        objectName: "deviceLayout"
        anchors.fill: parent
        anchors.margins: 16

        NavigationBar {
            id: navigationBar
            anchors.fill: parent
            focusVideo: function () {
                if (view.videoContainer)
                    view.videoContainer.forceActiveFocus()
            }
        }
    }

    Component.onCompleted: {
        try {
            view.videoContainer = Qt.createQmlObject(
                "import QtQuick; import Vexmira 1.0; VideoContainer { anchors.fill: parent }",
                navigationBar.videoWrapper, "DeviceView")
        } catch (e) {
            view.videoContainer = null
        }
        navigationBar.toolbar.viewMounted()
    }
}
