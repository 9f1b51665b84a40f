import QtQuick
import "qrc:/vexmira/theme"
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vexmira 1.0

// Pairs a phone for wireless debugging, by the code the phone shows or by a QR code the phone
// scans. Read from its file on first use, so that its types load then.
Dialog {
    id: dialog
    objectName: "wirelessDialog"
    // The panel's PairedDevicesModel: listed again once a phone is paired.
    property var panelModel
    property alias pairing: pairingModel

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(360, parent ? parent.width - 24 : 360)
    modal: true
    title: qsTr("无线配对")
    // A popup takes its Material colours from the window, not from the app's root: the app's
    // own purple, not Material's pink.
    Material.theme: Material.Light
    Material.accent: Theme.accentLight
    Material.primary: Theme.accentLight
    footer: DialogButtonBox {
        Button {
            objectName: "closeButton"
            text: qsTr("关闭")
            flat: true
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
    }
    padding: 16

    WirelessPairingModel {
        id: pairingModel
        deviceManager: DeviceManager
        onPaired: if (dialog.panelModel) dialog.panelModel.clickRefresh()
    }
    onOpened: { pairingModel.reset(); tabs.currentIndex = 0; codeField.text = "" }
    onClosed: pairingModel.reset()

    ColumnLayout {
        anchors.fill: parent
        spacing: 10
        TabBar {
            id: tabs
            objectName: "wirelessTabs"
            Layout.fillWidth: true
            TabButton { text: qsTr("配对码"); objectName: "codeTab" }
            TabButton { text: qsTr("二维码"); objectName: "qrTab" }
            onCurrentIndexChanged: currentIndex === 1 ? pairingModel.startQr() : pairingModel.reset()
        }
        StackLayout {
            Layout.fillWidth: true
            currentIndex: tabs.currentIndex
            ColumnLayout {
                spacing: 8
                Label {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    font.pixelSize: 13
                    text: qsTr("在手机的“开发者选项”→“无线调试”中点按“使用配对码配对设备”，输入显示的地址、端口和六位配对码，或在下面选择找到的手机：")
                }
                Repeater {
                    model: pairingModel.discovered
                    delegate: ItemDelegate {
                        Layout.fillWidth: true
                        objectName: "discovered_" + modelData.name
                        text: modelData.name + "  " + modelData.address
                        font.pixelSize: 12
                        // A name from the network is shown as it is, never as markup.
                        contentItem: Label {
                            text: parent.text
                            font: parent.font
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            verticalAlignment: Text.AlignVCenter
                        }
                        onClicked: {
                            var colon = modelData.address.lastIndexOf(":")
                            hostField.text = modelData.address.substring(0, colon)
                            portField.text = modelData.address.substring(colon + 1)
                            codeField.forceActiveFocus()
                        }
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    TextField {
                        id: hostField
                        objectName: "hostField"
                        Layout.fillWidth: true
                        placeholderText: qsTr("IP 地址，例如 192.168.1.5")
                        inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhUrlCharactersOnly
                    }
                    TextField {
                        id: portField
                        objectName: "portField"
                        Layout.preferredWidth: 80
                        placeholderText: qsTr("端口")
                        inputMethodHints: Qt.ImhDigitsOnly
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    TextField {
                        id: codeField
                        objectName: "codeField"
                        Layout.fillWidth: true
                        placeholderText: qsTr("六位配对码")
                        inputMethodHints: Qt.ImhDigitsOnly
                        onAccepted: pairButton.clicked()
                    }
                    Button {
                        id: pairButton
                        objectName: "pairButton"
                        text: qsTr("配对")
                        enabled: pairingModel.status !== "pairing"
                        onClicked: pairingModel.clickPair(hostField.text, portField.text, codeField.text)
                    }
                }
            }
            ColumnLayout {
                spacing: 8
                Label {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    font.pixelSize: 13
                    text: qsTr("在手机的“开发者选项”→“无线调试”中点按“使用二维码配对设备”，扫描下面的二维码。手机与电脑须在同一网络。")
                }
                Canvas {
                    id: qr
                    objectName: "qrCode"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: 200
                    Layout.preferredHeight: 200
                    property string modules: pairingModel.qrModules
                    property int size: pairingModel.qrSize
                    onModulesChanged: requestPaint()
                    onPaint: {
                        var ctx = getContext("2d")
                        ctx.fillStyle = "white"
                        ctx.fillRect(0, 0, width, height)
                        if (size <= 0)
                            return
                        // A quiet zone of four modules around the code.
                        var cell = Math.floor(width / (size + 8))
                        var origin = Math.floor((width - cell * size) / 2)
                        ctx.fillStyle = "black"
                        for (var y = 0; y < size; ++y)
                            for (var x = 0; x < size; ++x)
                                if (modules.charAt(y * size + x) === "1")
                                    ctx.fillRect(origin + x * cell, origin + y * cell, cell, cell)
                    }
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            visible: pairingModel.status === "pairing" || pairingModel.status === "scanning"
            BusyIndicator { Layout.preferredWidth: 24; Layout.preferredHeight: 24; running: parent.visible }
            Label {
                font.pixelSize: 13
                text: pairingModel.status === "pairing" ? qsTr("正在配对……") : qsTr("等待手机扫描二维码……")
            }
        }
        // Plain text only: names and reasons may come from the phone or the network.
        Label {
            objectName: "pairingResult"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            font.pixelSize: 13
            font.bold: pairingModel.status === "failed"
            visible: pairingModel.status === "paired" || pairingModel.status === "failed"
            color: pairingModel.status === "failed" ? Material.color(Material.Red) : Material.color(Material.Green)
            text: pairingModel.status === "paired"
                  ? qsTr("已配对：%1。它已列在设备列表中，点击即可通过无线连接。").arg(pairingModel.pairedGuid)
                  : pairingModel.errorTitle
        }
        Label {
            objectName: "pairingDetail"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            font.pixelSize: 13
            visible: pairingModel.status === "failed"
            color: Material.color(Material.Red)
            text: pairingModel.errorDetail
        }
    }
}
