import QtQuick
import "qrc:/vexmira/theme"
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
    // The address the field starts with (the help of a failed network device gives its own).
    property string initialAddress

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(320, parent ? parent.width - 32 : 320)
    modal: true
    title: qsTr("添加网络设备")
    // A popup takes its Material colours from the window, not from the app's root: the app's
    // own purple, not Material's pink.
    Material.theme: Material.Light
    Material.accent: Theme.accentLight
    Material.primary: Theme.accentLight
    // Buttons of our own: the standard ones carry the toolkit's English labels.
    footer: DialogButtonBox {
        objectName: "networkDialogButtons"
        Button {
            objectName: "networkDialogCancel"
            text: qsTr("取消")
            flat: true
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
        Button {
            objectName: "networkDialogOk"
            text: qsTr("确定")
            flat: true
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
        }
    }
    onOpened: { addressField.text = initialAddress; addressField.forceActiveFocus() }
    onAccepted: if (addressField.text.trim() !== "") dialog.model.clickAddNetwork(addressField.text)
    ColumnLayout {
        anchors.fill: parent
        spacing: 8
        Label {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: qsTr("输入已开启网络调试（adb tcpip）的设备地址。手机需与电脑在同一网络中。")
            font.pixelSize: 13
        }
        TextField {
            id: addressField
            objectName: "addressField"
            Layout.fillWidth: true
            placeholderText: qsTr("主机:端口，例如 192.168.1.5:5555")
            inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhUrlCharactersOnly
            onAccepted: dialog.accept()
        }
    }
}
