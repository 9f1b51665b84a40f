// The root view when the program is built without its interface: the logo and the name,
// on an otherwise transparent window.
import QtQuick

Item {
    id: root

    Column {
        anchors.centerIn: parent
        spacing: 8

        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            source: "qrc:/vexmira/host/resources/vexmira-64.png"
            width: 64
            height: 64
            fillMode: Image.PreserveAspectFit
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("Vexmira")
            font.pixelSize: 16
            font.weight: Font.DemiBold
            color: "#334155"
        }
    }

    WindowDragRegion {
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 48
    }
}
