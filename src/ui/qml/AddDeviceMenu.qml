import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// The paired-devices panel's add menu, below the right edge of the button it is made for
// (its parent). Read from its file on the first click, so that the menu's types load then.
Menu {
    id: menu
    objectName: "addMenu"
    // The panel's PairedDevicesModel.
    property var model
    signal networkRequested()

    y: parent ? parent.height : 0
    x: parent ? parent.width - width : 0
    MenuItem {
        objectName: "addUsbItem"
        text: qsTr("添加 USB 设备")
        onTriggered: menu.model.clickAdd()
    }
    MenuItem {
        objectName: "addNetworkItem"
        text: qsTr("添加网络设备")
        onTriggered: menu.networkRequested()
    }
    MenuItem {
        objectName: "addWirelessItem"
        text: qsTr("无线配对")
        onTriggered: menu.openWirelessDialog()
    }
    // The wireless pairing dialog, built on its first use.
    property var wirelessDialog: null
    function openWirelessDialog() {
        if (!wirelessDialog)
            wirelessDialog = Qt.createComponent("WirelessPairingDialog.qml")
                               .createObject(menu.parent, { panelModel: menu.model })
        wirelessDialog.open()
    }
}
