import QtQuick
import "qrc:/vexmira/theme"
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// The device chooser, in the interface's own look: the attached ADB-capable phones, one row
// each (name and serial, or the serial alone), the first one chosen; "配对" permits the chosen
// phone, "取消" or closing the window chooses nothing. `chooser` (set by the C++ side) takes
// the answer: chooser.finish(row), -1 for none.
Pane {
    id: dialog
    objectName: "deviceChooser"
    // One entry per phone: {name, serial}.
    property var phones: []
    property int currentIndex: phones.length > 0 ? 0 : -1

    signal finished(int row)

    function accept() {
        if (currentIndex >= 0)
            finished(currentIndex)
    }

    implicitWidth: 360
    implicitHeight: 300
    padding: 0
    Material.theme: Material.Light
    Material.primary: Theme.accentLight
    Material.accent: Theme.accentLight
    font.family: "Arial"
    background: Rectangle { color: Theme.cardFace }

    Keys.onReturnPressed: accept()
    Keys.onEscapePressed: finished(-1)

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Heading, as the panel's.
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: heading.implicitHeight + 32
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: Theme.tint }
                GradientStop { position: 1; color: Theme.cardFace }
            }
            Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.accentPale }
            Label {
                id: heading
                objectName: "chooserHint"
                x: 16
                width: parent.width - 32
                anchors.verticalCenter: parent.verticalCenter
                text: dialog.phones.length === 0 ? qsTr("未找到支持 ADB 的 USB 设备。请连接手机并开启 USB 调试。")
                                                 : qsTr("请选择一台已开启 USB 调试的设备：")
                wrapMode: Text.Wrap
                font.pixelSize: 15
                font.weight: Font.Bold
                color: "#333"
            }
        }

        ListView {
            id: list
            objectName: "deviceList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: 12
            visible: dialog.phones.length > 0
            clip: true
            spacing: 6
            model: dialog.phones
            currentIndex: dialog.currentIndex
            delegate: Rectangle {
                id: row
                required property int index
                required property var modelData
                readonly property bool chosen: index === dialog.currentIndex
                readonly property string text: modelData.name === "" ? modelData.serial
                                               : modelData.name + "  (" + modelData.serial + ")"
                objectName: "chooserRow" + index
                width: ListView.view.width
                implicitHeight: rowColumn.implicitHeight + 24
                radius: 12
                color: chosen ? Theme.tint : hover.hovered ? "#faf5ff" : "#ffffff"
                border.width: 1
                border.color: chosen ? Theme.accentBorder : "#f0f0f0"
                Accessible.role: Accessible.ListItem
                Accessible.name: text
                HoverHandler { id: hover }
                TapHandler {
                    onTapped: dialog.currentIndex = row.index
                    onDoubleTapped: { dialog.currentIndex = row.index; dialog.accept() }
                }
                RowLayout {
                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 12
                    Rectangle {
                        implicitWidth: 36
                        implicitHeight: 36
                        radius: 18
                        gradient: Gradient {
                            orientation: Gradient.Vertical
                            GradientStop { position: 0; color: Theme.accentLight }
                            GradientStop { position: 1; color: Theme.accent }
                        }
                        MdiIcon { anchors.centerIn: parent; iconName: "cellphone"; size: 20; color: "white" }
                    }
                    ColumnLayout {
                        id: rowColumn
                        Layout.fillWidth: true
                        spacing: 2
                        Label {
                            Layout.fillWidth: true
                            text: row.modelData.name === "" ? row.modelData.serial : row.modelData.name
                            elide: Text.ElideRight
                            font.pixelSize: 15
                            font.weight: Font.DemiBold
                            color: "#333"
                        }
                        Label {
                            Layout.fillWidth: true
                            visible: row.modelData.name !== ""
                            text: row.modelData.serial
                            elide: Text.ElideRight
                            font.pixelSize: 12
                            color: "#999"
                        }
                    }
                    MdiIcon {
                        visible: row.chosen
                        iconName: "check-circle"
                        size: 22
                        color: Theme.accent
                    }
                }
            }
        }

        Item {
            visible: dialog.phones.length === 0
            Layout.fillWidth: true
            Layout.fillHeight: true
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 12
            spacing: 8
            Item { Layout.fillWidth: true }
            PanelButton {
                objectName: "cancelButton"
                kind: "text"
                text: qsTr("取消")
                contentColor: "#64748b"
                onClicked: dialog.finished(-1)
            }
            PanelButton {
                objectName: "pairButton"
                kind: "tonal"
                text: qsTr("配对")
                iconName: "cellphone-link"
                enabled: dialog.currentIndex >= 0
                onClicked: dialog.accept()
            }
        }
    }
}
