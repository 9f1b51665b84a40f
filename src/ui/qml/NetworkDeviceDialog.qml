import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// Asks for the address of a phone in network debugging mode. Read from its file on first use,
// so that the dialog's types load then.
Dialog {
    id: dialog
    objectName: "networkDialog"
    // The panel's PairedDevicesModel.
    property var model

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(320, parent ? parent.width - 32 : 320)
    modal: true
    title: "添加网络设备"
    standardButtons: Dialog.Ok | Dialog.Cancel
    onOpened: { addressField.text = ""; addressField.forceActiveFocus() }
    onAccepted: if (addressField.text.trim() !== "") dialog.model.clickAddNetwork(addressField.text)
    ColumnLayout {
        anchors.fill: parent
        spacing: 8
        Label {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: "输入已开启网络调试（adb tcpip）的设备地址："
            font.pixelSize: 13
        }
        TextField {
            id: addressField
            objectName: "addressField"
            Layout.fillWidth: true
            placeholderText: "主机:端口，例如 192.168.1.5:5555"
            inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhUrlCharactersOnly
            onAccepted: dialog.accept()
        }
    }
}
