import QtQuick
import "qrc:/vexmira/theme"

// "详情" under a notice: the failure's own words (often English), folded away until asked
// for, selectable so they can be copied into a report.
Column {
    id: disclosure
    property string technical
    property color color: Theme.error
    property bool open: false
    spacing: 4
    visible: technical !== ""
    onTechnicalChanged: open = false

    Text {

        font.family: "Arial"
        objectName: "detailsToggle"
        text: disclosure.open ? qsTr("收起详情") : qsTr("详情")
        color: disclosure.color
        font.pixelSize: 13
        font.underline: toggleHover.hovered
        HoverHandler { id: toggleHover; cursorShape: Qt.PointingHandCursor }
        TapHandler { onTapped: disclosure.open = !disclosure.open }
    }
    TextEdit {
        objectName: "technicalDetail"
        visible: disclosure.open
        width: disclosure.width
        text: disclosure.technical
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        font.pixelSize: 12
        color: disclosure.color
        opacity: 0.85
    }
}
