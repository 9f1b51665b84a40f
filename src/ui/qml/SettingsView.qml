import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vexmira 1.0

// The settings view: opacity, mouse leave, and the hotkeys card from the hotkey resources.
Flickable {
    id: page
    objectName: "settingsView"
    readonly property bool narrow: width <= 640
    readonly property int pagePadding: narrow ? 12 : 16

    contentWidth: width
    contentHeight: Math.max(height, panel.implicitHeight + 2 * pagePadding + 12)
    boundsBehavior: Flickable.StopAtBounds
    clip: true
    ScrollBar.vertical: ScrollBar { id: scrollBar; policy: ScrollBar.AsNeeded }
    // The scroll bar's lane, kept clear of the cards while the page scrolls.
    readonly property int scrollLane: contentHeight > height ? scrollBar.width : 0

    Rectangle {
        // A 135-degree gradient from #f8fafc to #f1f5f9 across the page.
        width: page.width
        height: page.contentHeight
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: "#f8fafc" }
            GradientStop { position: 1; color: "#f1f5f9" }
        }
    }

    ColumnLayout {
        id: panel
        objectName: "settingsPanel"
        spacing: 12
        width: Math.min(680, page.width - 2 * page.pagePadding - page.scrollLane)
        x: (page.width - page.scrollLane - width) / 2
        y: page.pagePadding

        // Card 1: opacity of the video.
        SettingsCard {
            objectName: "opacityCard"
            narrow: page.narrow
            Layout.fillWidth: true

            CardHeader {
                narrow: page.narrow
                Layout.fillWidth: true
                title: qsTr("窗口透明度")
                subtitle: qsTr("根据环境调节透明度，突出或隐藏投屏窗口。")
            }
            OpacitySlider {
                objectName: "opacitySlider"
                Layout.fillWidth: true
                Layout.topMargin: 24
            }
        }

        // Card 2: what happens when the pointer leaves the window.
        SettingsCard {
            objectName: "mouseLeaveCard"
            narrow: page.narrow
            Layout.fillWidth: true

            CardHeader {
                id: leaveHeader
                narrow: page.narrow
                Layout.fillWidth: true
                title: qsTr("鼠标移出")
                status: AppearanceSettings.autoMinimizeOnMouseLeave ? qsTr("(已开启)") : qsTr("(已关闭)")
                statusOn: AppearanceSettings.autoMinimizeOnMouseLeave

                Row {
                    objectName: "mouseLeaveActions"
                    // Option labels in the settings' slate; the disabled one stays dimmed.
                    Material.foreground: "#334155"
                    spacing: 4
                    x: -8
                    topPadding: 4
                    RadioButton {
                        objectName: "actionTransparent"
                        text: qsTr("应用透明")
                        enabled: false
                        // No hover halo on an option that cannot be chosen.
                        hoverEnabled: enabled
                        checked: AppearanceSettings.mouseLeaveAction === "transparent"
                        font.pixelSize: 13
                        padding: 2
                        onClicked: AppearanceSettings.setMouseLeaveAction("transparent")
                    }
                    RadioButton {
                        objectName: "actionMinimize"
                        text: qsTr("应用隐藏")
                        checked: AppearanceSettings.mouseLeaveAction === "minimize"
                        font.pixelSize: 13
                        padding: 2
                        onClicked: AppearanceSettings.setMouseLeaveAction("minimize")
                    }
                }

                controls: Switch {
                    objectName: "mouseLeaveSwitch"
                    checked: AppearanceSettings.autoMinimizeOnMouseLeave
                    scale: 0.9
                    transformOrigin: Item.TopRight
                    onToggled: AppearanceSettings.setAutoMinimizeOnMouseLeave(checked)
                }
            }
        }

        // The phone's clipboard on the desktop.
        SettingsCard {
            id: clipboardCard
            objectName: "clipboardCard"
            narrow: page.narrow
            Layout.fillWidth: true
            readonly property bool on: ClipboardSync.enabled

            CardHeader {
                narrow: page.narrow
                Layout.fillWidth: true
                title: qsTr("同步手机剪贴板")
                subtitle: qsTr("手机上复制的文字自动进入电脑剪贴板；在画面上按 Ctrl+C / Ctrl+X 复制或剪切手机上选中的文字。")
                status: clipboardCard.on ? qsTr("(已开启)") : qsTr("(已关闭)")
                statusOn: clipboardCard.on

                controls: Switch {
                    objectName: "clipboardSyncSwitch"
                    checked: clipboardCard.on
                    scale: 0.9
                    transformOrigin: Item.TopRight
                    onToggled: ClipboardSync.setEnabled(checked)
                }
            }
        }

        // The phone's sound, off by default; it applies from the next session on.
        SettingsCard {
            objectName: "audioCard"
            narrow: page.narrow
            Layout.fillWidth: true

            CardHeader {
                narrow: page.narrow
                Layout.fillWidth: true
                title: qsTr("转发声音")
                subtitle: qsTr("在电脑上播放手机的声音（需要 Android 11 或更高版本），下次投屏时生效。")
                status: FeatureSwitches.forwardAudio ? qsTr("(已开启)") : qsTr("(已关闭)")
                statusOn: FeatureSwitches.forwardAudio

                controls: Switch {
                    objectName: "audioSwitch"
                    checked: FeatureSwitches.forwardAudio
                    scale: 0.9
                    transformOrigin: Item.TopRight
                    onToggled: FeatureSwitches.setForwardAudio(checked)
                }
            }
        }

        // The phone's video encoder by name, for phones whose default encoder fails; from the
        // next session on. Empty lets the phone choose.
        SettingsCard {
            objectName: "videoEncoderCard"
            narrow: page.narrow
            Layout.fillWidth: true

            CardHeader {
                narrow: page.narrow
                Layout.fillWidth: true
                title: qsTr("视频编码器")
                subtitle: qsTr("手机默认的视频编码器出错时，填写手机提供的另一个编码器名称（video_encoder），下次投屏时生效。留空则由手机选择。")
                status: FeatureSwitches.videoEncoder === "" ? qsTr("(自动)") : "(" + FeatureSwitches.videoEncoder + ")"
                statusOn: FeatureSwitches.videoEncoder !== ""
            }
            TextField {
                objectName: "videoEncoderField"
                Layout.fillWidth: true
                text: FeatureSwitches.videoEncoder
                placeholderText: qsTr("例如 c2.android.avc.encoder")
                inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhPreferLatin
                validator: RegularExpressionValidator { regularExpression: /[A-Za-z0-9._-]*/ }
                onEditingFinished: FeatureSwitches.setVideoEncoder(text)
            }
        }

        // The window's look across starts, off by default (every start then begins afresh).
        SettingsCard {
            objectName: "rememberAppearanceCard"
            narrow: page.narrow
            Layout.fillWidth: true

            CardHeader {
                narrow: page.narrow
                Layout.fillWidth: true
                title: qsTr("记住外观设置")
                subtitle: qsTr("下次启动时恢复窗口透明度、透明背景、置顶和鼠标移出设置。关闭时每次启动都恢复默认外观。")
                status: FeatureSwitches.rememberAppearance ? qsTr("(已开启)") : qsTr("(已关闭)")
                statusOn: FeatureSwitches.rememberAppearance

                controls: Switch {
                    objectName: "rememberAppearanceSwitch"
                    checked: FeatureSwitches.rememberAppearance
                    scale: 0.9
                    transformOrigin: Item.TopRight
                    onToggled: FeatureSwitches.setRememberAppearance(checked)
                }
            }
        }

        // Card 3 comes with the hotkeys; the view works without it.
        Loader {
            objectName: "hotkeyCardLoader"
            Layout.fillWidth: true
            source: "qrc:/vexmira/hotkeys/HotkeySettingsCard.qml"
            onLoaded: if (item && ("narrow" in item)) item.narrow = Qt.binding(() => page.narrow)
        }
    }
}
