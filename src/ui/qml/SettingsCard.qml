import QtQuick
import QtQuick.Layouts
import "qrc:/vexmira/theme"

// A settings card: translucent white, rounded, bordered, softly shadowed; contents in a column
// with gap 12. `narrow` applies the small-page padding and radius.
Item {
    id: card
    property bool narrow: false
    default property alias content: column.data
    readonly property int padding: narrow ? 16 : 20

    implicitHeight: column.implicitHeight + 2 * padding

    // The shadow of the translucent face, which shows through it as it did through a blurred
    // copy of the face: at the face's own opacity.
    SoftShadow {
        anchors.fill: parent
        cornerRadius: face.radius
        offsetY: 4
        blur: 12
        color: Qt.rgba(15 / 255, 23 / 255, 42 / 255, 0.06 * 0.8)
    }
    Rectangle {
        id: face
        anchors.fill: parent
        radius: card.narrow ? 12 : 16
        color: Qt.rgba(1, 1, 1, 0.8)
        border.width: 1
        border.color: Qt.rgba(226 / 255, 232 / 255, 240 / 255, 0.6)
    }

    ColumnLayout {
        id: column
        x: card.padding
        y: card.padding
        width: card.width - 2 * card.padding
        spacing: 12
    }
}
