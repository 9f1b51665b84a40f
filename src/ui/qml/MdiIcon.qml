import QtQuick
import QtQuick.Controls.impl

// One Material Design icon, tinted. `iconName` is the icon's name without the "mdi-" prefix.
IconImage {
    property string iconName
    property int size: 24
    source: iconName ? "qrc:/vexmira/ui/icons/" + iconName + ".svg" : ""
    sourceSize: Qt.size(size, size)
    width: size
    height: size
}
