import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vexmira 1.0
import vexmira.hotkeys
import "qrc:/vexmira/ui"

// Card 3 of the settings view: one row per configurable hotkey action. The field itself
// captures: a combination pressed while it has the focus is stored for its action at once.
SettingsCard {
    id: card
    objectName: "hotkeyCard"

    readonly property var actions: [
        { action: "quitApp", label: qsTr("秒关应用") },
        { action: "increaseOpacity", label: qsTr("升高透明度") },
        { action: "decreaseOpacity", label: qsTr("降低透明度") },
        { action: "toggleBackground", label: qsTr("切换背景透明") },
        { action: "toggleStatsOverlay", label: qsTr("切换统计信息") }
    ]

    CardHeader {
        narrow: card.narrow
        Layout.fillWidth: true
        title: qsTr("快捷键配置")
    }

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 8

        Repeater {
            model: card.actions

            delegate: GridLayout {
                id: row
                required property var modelData
                readonly property string action: modelData.action
                readonly property string accelerator: AppearanceSettings.hotkeys[action] || ""

                objectName: "hotkeyRow_" + action
                Layout.fillWidth: true
                Layout.topMargin: 2
                Layout.bottomMargin: 2
                columns: card.narrow ? 1 : 2
                columnSpacing: 12
                rowSpacing: 6

                Label {
                    Layout.preferredWidth: card.narrow ? -1 : 110
                    Layout.minimumWidth: card.narrow ? 0 : 110
                    Layout.maximumWidth: card.narrow ? Number.POSITIVE_INFINITY : 110
                    text: row.modelData.label
                    font.pixelSize: 13
                    font.weight: 600
                    color: "#334155"
                    elide: Text.ElideRight
                }

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8

                    TextField {
                        id: field
                        objectName: "hotkeyField_" + row.action
                        Layout.fillWidth: true
                        Layout.preferredHeight: 32
                        readOnly: true
                        text: row.accelerator
                        placeholderText: qsTr("点击并按下组合键")
                        placeholderTextColor: "#94a3b8"
                        font.pixelSize: 13
                        leftPadding: 10
                        rightPadding: 10
                        topPadding: 0
                        bottomPadding: 0
                        verticalAlignment: TextInput.AlignVCenter
                        selectByMouse: false
                        hoverEnabled: true
                        activeFocusOnPress: true

                        background: Rectangle {
                            radius: 8
                            color: field.activeFocus ? "#ffffff" : (field.hovered ? "#f1f5f9" : "#f8fafc")
                            border.width: 1
                            border.color: field.activeFocus ? "#6366f1" : Qt.rgba(0, 0, 0, 0.08)

                            // The focus ring, 3 pixels around the outline.
                            Rectangle {
                                anchors.fill: parent
                                anchors.margins: -3
                                radius: 11
                                color: "transparent"
                                border.width: 3
                                border.color: "#1a6366f1"
                                visible: field.activeFocus
                            }
                        }

                        // The field takes every combination for itself, shortcuts included;
                        // Tab alone is left to move the focus on.
                        Keys.onShortcutOverride: function (event) {
                            event.accepted = event.key !== Qt.Key_Tab && event.key !== Qt.Key_Backtab
                        }
                        Keys.onPressed: function (event) {
                            if (event.key === Qt.Key_Tab || event.key === Qt.Key_Backtab) {
                                event.accepted = false
                                return
                            }
                            event.accepted = true
                            const accelerator = HotkeyCapture.capture(event.key, event.modifiers, event.text)
                            if (accelerator !== "")
                                AppearanceSettings.setHotkey(row.action, accelerator)
                        }
                        Keys.onReleased: function (event) {
                            event.accepted = event.key !== Qt.Key_Tab && event.key !== Qt.Key_Backtab
                        }
                    }

                    Button {
                        id: reset
                        objectName: "hotkeyReset_" + row.action
                        text: qsTr("重置")
                        flat: true
                        hoverEnabled: true
                        enabled: row.accelerator !== ""
                        font.pixelSize: 12
                        implicitHeight: 32
                        focusPolicy: Qt.NoFocus
                        contentItem: Text {
                            text: reset.text
                            font: reset.font
                            // Enabled reads as a link (slate, red under the pointer);
                            // disabled fades to the border's grey.
                            color: !reset.enabled ? "#cbd5e1" : reset.hovered ? "#ef4444" : "#475569"
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                        }
                        onClicked: AppearanceSettings.clearHotkey(row.action)
                    }
                }
            }
        }
    }
}
