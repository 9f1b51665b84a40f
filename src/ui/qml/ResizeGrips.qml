import QtQuick
import QtQuick.Window
import Vexmira 1.0

// The frameless window's edges and corners: pressing one starts the window manager's own
// resize, so it snaps and shows its outline as usual. Where the system offers no such resize
// (no window manager), the grip follows the pointer itself. Absent in full screen and while
// maximised.
Item {
    id: grips
    objectName: "resizeGrips"
    anchors.fill: parent
    // Thickness of an edge grip and side of a corner grip, in logical pixels.
    property int edge: 5
    property int corner: 14
    visible: Window.window !== null && Window.window.visibility === Window.Windowed

    component Grip: MouseArea {
        id: grip
        property int edges
        property point pressedAt
        property rect startGeometry
        property bool following: false
        hoverEnabled: true
        cursorShape: edges === (Qt.LeftEdge | Qt.TopEdge) || edges === (Qt.RightEdge | Qt.BottomEdge)
                     ? Qt.SizeFDiagCursor
                     : edges === (Qt.RightEdge | Qt.TopEdge) || edges === (Qt.LeftEdge | Qt.BottomEdge)
                       ? Qt.SizeBDiagCursor
                       : edges & (Qt.LeftEdge | Qt.RightEdge) ? Qt.SizeHorCursor : Qt.SizeVerCursor
        onPressed: mouse => {
            following = !WindowPlacement.startResize(edges)
            if (!following)
                return
            const w = grip.Window.window
            pressedAt = grip.mapToGlobal(mouse.x, mouse.y)
            startGeometry = Qt.rect(w.x, w.y, w.width, w.height)
        }
        onPositionChanged: mouse => {
            if (!following || !pressed)
                return
            const w = grip.Window.window
            const at = grip.mapToGlobal(mouse.x, mouse.y)
            WindowPlacement.resizeBy(edges, startGeometry,
                                     Qt.point(at.x - pressedAt.x, at.y - pressedAt.y),
                                     Qt.size(w.minimumWidth, w.minimumHeight))
        }
        onReleased: following = false
        onCanceled: following = false
    }

    Grip { objectName: "gripLeft"; edges: Qt.LeftEdge
           x: 0; y: grips.corner; width: grips.edge; height: grips.height - 2 * grips.corner }
    Grip { objectName: "gripRight"; edges: Qt.RightEdge
           x: grips.width - grips.edge; y: grips.corner; width: grips.edge
           height: grips.height - 2 * grips.corner }
    Grip { objectName: "gripTop"; edges: Qt.TopEdge
           x: grips.corner; y: 0; width: grips.width - 2 * grips.corner; height: grips.edge }
    Grip { objectName: "gripBottom"; edges: Qt.BottomEdge
           x: grips.corner; y: grips.height - grips.edge; width: grips.width - 2 * grips.corner
           height: grips.edge }
    Grip { objectName: "gripTopLeft"; edges: Qt.LeftEdge | Qt.TopEdge
           x: 0; y: 0; width: grips.corner; height: grips.edge
           Grip { edges: parent.edges; y: 0; width: grips.edge; height: grips.corner } }
    Grip { objectName: "gripTopRight"; edges: Qt.RightEdge | Qt.TopEdge
           x: grips.width - grips.corner; y: 0; width: grips.corner; height: grips.edge
           Grip { edges: parent.edges; x: grips.corner - grips.edge; width: grips.edge
                  height: grips.corner } }
    Grip { objectName: "gripBottomLeft"; edges: Qt.LeftEdge | Qt.BottomEdge
           x: 0; y: grips.height - grips.corner; width: grips.edge; height: grips.corner
           Grip { edges: parent.edges; y: grips.corner - grips.edge; width: grips.corner
                  height: grips.edge } }
    // Larger than the others: the corner most users reach for.
    Grip { objectName: "gripBottomRight"; edges: Qt.RightEdge | Qt.BottomEdge
           x: grips.width - grips.corner; y: grips.height - grips.corner
           width: grips.corner; height: grips.corner }
}
