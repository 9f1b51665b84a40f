import QtQuick
import "qrc:/vexmira/theme"
import QtQuick.Layouts
import Vexmira 1.0

// The paired-devices panel (inline form): heading with refresh and add buttons, the error and
// warning boxes, the device list or the empty devicesModel.
Item {
    id: panel
    objectName: "pairedDevices"

    property bool inline: false
    readonly property bool narrow: width <= 600
    readonly property alias model: devicesModel

    signal updateConnectionStatus(bool connected)
    signal deviceClick()

    implicitHeight: card.implicitHeight

    PairedDevicesModel {
        id: devicesModel
        objectName: "pairedDevicesModel"
        deviceManager: DeviceManager
        sessionController: SessionController
        deviceNotice: DeviceNotice
        onUpdateConnectionStatus: function(connected) { panel.updateConnectionStatus(connected) }
        onDeviceClick: panel.deviceClick()
        onNetworkHelpRequested: function(address) { panel.openNetworkDialog(address) }
    }
    Component.onCompleted: devicesModel.start()
    Component.onDestruction: devicesModel.dispose()

    HoverHandler { id: cardHover }

    SoftShadow {
        anchors.fill: card
        cornerRadius: cardFace.radius
        offsetY: cardHover.hovered ? 6 : 4
        blur: cardHover.hovered ? 20 : 15
        color: cardHover.hovered ? "#0f000000" : "#0a000000"
    }
    Rectangle {
        id: cardFace
        anchors.fill: card
        radius: panel.narrow ? 12 : 16
        color: cardHover.hovered ? Theme.cardFace : "#ffffff"
        Behavior on color { ColorAnimation { duration: 300 } }
    }

    ColumnLayout {
        id: card
        width: parent.width
        spacing: 0

        // Heading row.
        Item {
            Layout.fillWidth: true
            implicitHeight: headingRow.implicitHeight + 32
            SectionFace {
                anchors.fill: parent
                radius: cardFace.radius
                roundTop: true
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: Theme.tint }
                    GradientStop { position: 1; color: Theme.cardFace }
                }
            }
            Rectangle {
                anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
                height: 1
                color: Theme.accentPale
            }
            RowLayout {
                id: headingRow
                x: 16
                y: 16
                width: parent.width - 32
                spacing: 8
                Text {
                    font.family: "Arial"
                    objectName: "panelHeading"
                    text: qsTr("配对的设备")
                    color: Theme.textStrong
                    font.pixelSize: 18
                    font.weight: Font.Bold
                }
                Item { Layout.fillWidth: true }
                PanelButton {
                    id: refreshButton
                    objectName: "refreshButton"
                    kind: "tonal"
                    round: true
                    iconName: "refresh"
                    enabled: !devicesModel.busy
                    iconRotation: spin.running ? spinAngle : (hovered ? 180 : 0)
                    property real spinAngle: 0
                    Behavior on iconRotation { enabled: !spin.running; NumberAnimation { duration: 400 } }
                    NumberAnimation on spinAngle {
                        id: spin
                        running: devicesModel.refreshing
                        from: 0; to: 360; duration: 1000
                        loops: Animation.Infinite
                    }
                    toolTip: qsTr("刷新设备列表")
                    onClicked: devicesModel.clickRefresh()
                }
                PanelButton {
                    id: addButton
                    objectName: "addButton"
                    kind: "tonal"
                    round: true
                    iconName: "plus"
                    // The menu is built on its first use.
                    property var addMenu: null
                    toolTip: qsTr("配对设备")
                    toolTipShown: hovered && !(addMenu && addMenu.visible)
                    onClicked: {
                        if (!addMenu) {
                            addMenu = Qt.createComponent("AddDeviceMenu.qml")
                                        .createObject(addButton, { model: devicesModel })
                            addMenu.networkRequested.connect(panel.openNetworkDialog)
                        }
                        addMenu.open()
                    }
                }
            }
        }

        // The error and warning boxes.
        Rectangle {
            objectName: "alertsSection"
            Layout.fillWidth: true
            visible: devicesModel.errorTitle !== "" || devicesModel.disconnectionMessage !== ""
            implicitHeight: alerts.implicitHeight + 32
            color: Theme.cardFace
            // Built while there is something to say.
            Loader {
                id: alerts
                x: 20
                y: 16
                width: parent.width - 40
                active: parent.visible
                sourceComponent: ColumnLayout {
                    spacing: 16
                    NoticeBox {
                        objectName: "errorBox"
                        visible: devicesModel.errorTitle !== ""
                        Layout.fillWidth: true
                        type: "error"
                        heading: devicesModel.errorTitle
                        text: devicesModel.errorDetail
                        technical: devicesModel.errorTechnical
                        PanelButton {
                            objectName: "retryButton"
                            visible: devicesModel.hasSelection
                            text: qsTr("重试连接")
                            contentColor: Theme.error
                            onClicked: devicesModel.retryConnection()
                        }
                        PanelButton {
                            objectName: "helpButton"
                            text: qsTr("查看帮助")
                            contentColor: Theme.error
                            onClicked: devicesModel.clickHelp()
                        }
                    }
                    NoticeBox {
                        objectName: "warningBox"
                        visible: devicesModel.disconnectionMessage !== ""
                        Layout.fillWidth: true
                        type: "warning"
                        text: devicesModel.disconnectionMessage
                    }
                }
            }
        }

        // The device list.
        Item {
            objectName: "listSection"
            Layout.fillWidth: true
            visible: devicesModel.count > 0
            implicitHeight: list.contentHeight + 16 + 32
            // The last section: the card's bottom corners.
            SectionFace {
                anchors.fill: parent
                radius: cardFace.radius
                roundBottom: true
                color: Theme.cardFace
            }
            ListView {
                id: list
                objectName: "deviceList"
                x: 20
                y: 16 + 8
                width: parent.width - 40
                height: contentHeight
                interactive: false
                spacing: panel.narrow ? 6 : 8
                model: devicesModel
                delegate: DeviceRow {
                    width: list.width
                    narrow: panel.narrow
                    onClicked: devicesModel.clickDevice(serial)
                    onRemoveClicked: devicesModel.clickRemove(serial)
                }
            }
        }

        // The empty devicesModel.
        Item {
            objectName: "emptySection"
            Layout.fillWidth: true
            visible: devicesModel.count === 0
            implicitHeight: empty.implicitHeight + 32
            // The last section: the card's bottom corners.
            SectionFace {
                anchors.fill: parent
                radius: cardFace.radius
                roundBottom: true
                color: Theme.cardFace
            }
            ColumnLayout {
                id: empty
                x: 20
                y: 16
                width: parent.width - 40
                spacing: 16
                NoticeBox {
                    objectName: "emptyBox"
                    Layout.fillWidth: true
                    type: "info"
                    text: qsTr("未检测到设备，请点击“刷新设备列表”或使用下方按钮重新配对设备。")
                }
                PanelButton {
                    objectName: "addUsbButton"
                    Layout.fillWidth: true
                    kind: "outlined"
                    iconName: "cellphone-link"
                    text: qsTr("添加 USB 设备")
                    onClicked: devicesModel.clickAdd()
                }
            }
        }
    }

    // The network device dialog, built on its first use.
    property var networkDialog: null
    function openNetworkDialog(address) {
        if (!networkDialog)
            networkDialog = Qt.createComponent("NetworkDeviceDialog.qml")
                            .createObject(panel, { model: devicesModel })
        networkDialog.initialAddress = typeof address === "string" ? address : ""
        networkDialog.open()
    }
}
