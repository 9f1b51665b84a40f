import QtQuick
import "qrc:/vexmira/theme"
import QtQuick.Controls
import QtQuick.Controls.Material

// A view built from Qt Quick Controls (the settings, the device view): it loads `page` inside
// a control that hands the app's font and Material colours to every control of the page. The
// first page is drawn without the controls library; it loads with the first view that needs it.
Control {
    id: controls
    property url page
    padding: 0
    background: null
    font.family: "Arial"
    Material.theme: Material.Light
    Material.primary: Theme.accentLight
    Material.accent: Theme.accentLight
    contentItem: Loader {
        source: controls.page
    }
}
