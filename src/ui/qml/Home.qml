import QtQuick

// The home view: the paired-devices panel, centred. Created once and kept while other views
// are shown, so the panel keeps its list, state and device watcher.
Item {
    id: home
    objectName: "home"
    // The panel asks for the device view (a device was clicked or has just connected).
    signal openDetail()

    Flickable {
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, panel.implicitHeight + 48)
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        // A column of gap 16, as wide as 640 pixels or the view, centred with 24 of padding.
        Column {
            id: panel
            objectName: "deviceListPanel"
            spacing: 16
            width: Math.min(640, home.width - 48)
            x: (home.width - width) / 2
            y: 24

            DemoNote {
                width: parent.width
            }

            PairedDevices {
                width: parent.width
                inline: true
                onDeviceClick: home.openDetail()
                onUpdateConnectionStatus: function(connected) { if (connected) home.openDetail() }
            }
        }
    }
}
