import QtQuick
import "qrc:/vexmira/theme"

// A hover text above its owner, drawn as the toolkit's desktop tool tip (pale yellow, a black
// rim, a grey drop below right): centred above the owner, 3 pixels off it (below it where it
// does not fit above), and kept 6 pixels inside the window. Drawn in the window's content item, above every view; placed when it
// shows, `delay` milliseconds after `shown` turns true.
Item {
    id: tip
    property Item owner: parent
    property string text
    property bool shown: false
    property int delay: 0
    property bool _ready: false

    parent: owner && owner.Window.window ? owner.Window.window.contentItem : owner
    z: Theme.tipLayer
    visible: _ready && text !== ""
    width: label.implicitWidth + 12
    height: label.implicitHeight + 12

    function place() {
        if (!owner || !parent)
            return
        let at = owner.mapToItem(parent, (owner.width - width) / 2, -height - 3)
        // Where it does not fit above its owner, it goes below.
        if (at.y < 6)
            at = owner.mapToItem(parent, (owner.width - width) / 2, owner.height + 3)
        x = Math.max(6, Math.min(at.x, parent.width - width - 6))
        y = Math.max(6, Math.min(at.y, parent.height - height - 6))
    }
    onShownChanged: {
        if (shown && delay > 0) {
            wait.restart()
        } else {
            wait.stop()
            _ready = shown
        }
    }
    on_ReadyChanged: if (_ready) place()
    onWidthChanged: if (_ready) place()
    onHeightChanged: if (_ready) place()
    Timer {
        id: wait
        interval: tip.delay
        onTriggered: tip._ready = tip.shown
    }

    Rectangle {
        x: 1
        y: 1
        width: parent.width
        height: parent.height
        color: Theme.tipShadow
        opacity: 0.5
    }
    Rectangle {
        anchors.fill: parent
        color: Theme.tipFace
        border.color: Theme.tipText
        Text {
            id: label
            x: 6
            y: 6
            text: tip.text
            color: Theme.tipText
            wrapMode: Text.Wrap
        }
    }
}
