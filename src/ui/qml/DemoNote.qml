import QtQuick
import Vexmira 1.0

// Above the panel while the program runs as the demo: its settings do not outlive it.
NoticeBox {
    objectName: "demoNote"
    visible: FeatureSwitches.temporarySettingsNote !== ""
    type: "info"
    text: visible ? FeatureSwitches.temporarySettingsNote : ""
}
