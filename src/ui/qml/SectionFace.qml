import QtQuick

// The fill of one section of a rounded card: square corners, except those on the card's top
// or bottom edge, which follow the card's rounded corners. The rounded shape drawn directly,
// not cut out of a layer by a mask, so the card needs no offscreen pass.
Item {
    id: face
    property real radius: 0
    property bool roundTop: false
    property bool roundBottom: false
    // As a Rectangle's: the gradient, when set, paints instead of the colour (and a transparent
    // colour would hide it).
    property color color: "white"
    property Gradient gradient: null

    readonly property bool rounded: radius > 0 && (roundTop || roundBottom)

    Rectangle {
        visible: face.rounded
        anchors.fill: parent
        radius: face.radius
        color: face.color
        gradient: face.gradient
    }
    // The straight part between the rounded ends.
    Rectangle {
        y: face.rounded && face.roundTop ? face.radius : 0
        width: parent.width
        height: parent.height - y - (face.rounded && face.roundBottom ? face.radius : 0)
        color: face.color
        gradient: face.gradient
    }
}
