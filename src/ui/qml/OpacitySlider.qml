import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import "qrc:/vexmira/theme"
import Vexmira 1.0

// The video-opacity slider: 10..100 in steps of 5, its value always shown above the thumb.
Slider {
    id: slider
    from: AppearanceSettings.minOpacity
    to: AppearanceSettings.maxOpacity
    stepSize: AppearanceSettings.opacityStep
    snapMode: Slider.SnapAlways
    value: AppearanceSettings.windowOpacity
    onMoved: AppearanceSettings.setWindowOpacity(value)
    implicitHeight: 32

    background: Item {
        x: slider.leftPadding
        y: slider.topPadding + slider.availableHeight / 2 - height / 2
        width: slider.availableWidth
        height: 4
        Rectangle {
            anchors.fill: parent
            radius: 2
            color: "#e2e8f0"
        }
        Rectangle {
            objectName: "filledTrack"
            width: slider.visualPosition * parent.width
            height: parent.height
            radius: 2
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: "#3b82f6" }
                GradientStop { position: 1; color: "#6366f1" }
            }
        }
    }

    handle: Item {
        x: slider.leftPadding + slider.visualPosition * (slider.availableWidth - width)
        y: slider.topPadding + slider.availableHeight / 2 - height / 2
        width: 16
        height: 16

        // The thumb, white-rimmed with a light shadow.
        SoftShadow {
            anchors.fill: parent
            cornerRadius: 8
            offsetY: 1
            blur: 4
            color: "#33000000"
        }
        Rectangle {
            objectName: "thumb"
            anchors.fill: parent
            radius: 8
            color: "#3b82f6"
            border.width: 2
            border.color: "#fff"
        }

        // The value label above the thumb.
        Rectangle {
            objectName: "thumbLabel"
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.top
            anchors.bottomMargin: 6
            width: Math.max(24, valueText.implicitWidth + 8)
            height: 24
            radius: 12
            color: "#3b82f6"
            Text {
                id: valueText
                anchors.centerIn: parent
                text: Math.round(slider.value)
                color: "white"
                font.pixelSize: 11
                font.weight: Font.DemiBold
            }
        }
    }
}
