import QtQuick
import QtTest
import "@QML_DIR@"
import "@THEME_DIR@"

// The program's first page (no phone paired yet) as a still picture in bare Qt Quick: the
// same texts in the same fonts, the same icons and logo, the same shapes and shadows at the
// same places, with nothing behind them (no controls library, no services, no tray). What
// drawing this page costs any program on this machine; bench/startup.sh times it beside the
// program and the empty window. Icons are drawn untinted: tinting changes no cost that
// matters here. @ICON_DIR@, @LOGO@, @QML_DIR@ and @THEME_DIR@ are filled in by the bench.
Item {
    id: root
    width: 375; height: 667
    property bool seen: false
    Connections {
        target: root.Window.window
        function onFrameSwapped() { if (!root.seen) { root.seen = true; console.log("page-first-frame") } }
    }
    TestCase { name: "FirstFrame"; when: root.seen; function test_seen() { verify(root.seen) } }

    component Icon: Image {
        property string name
        property int size: 16
        width: size; height: size
        sourceSize: Qt.size(size, size)
        source: "file://@ICON_DIR@/" + name + ".svg"
    }
    component Words: Text {
        font.family: "Arial"
        color: "#a855f7"
    }

    Rectangle { anchors.fill: parent; color: "#fff" }

    // The title bar.
    Image {
        x: 8; y: 8; width: 28; height: 28
        source: "file://@LOGO@"
        sourceSize: Qt.size(56, 56)
        fillMode: Image.PreserveAspectFit
    }
    Words { x: 44; y: 16; text: "Vexmira"; font.pixelSize: 12; font.weight: Font.DemiBold; color: "#333" }
    Icon { x: 227; y: 16; name: "checkbox-blank-circle" }
    Icon { x: 267; y: 16; name: "cog-outline" }
    Icon { x: 307; y: 16; name: "pin-outline" }
    Icon { x: 343; y: 16; name: "close" }
    Rectangle { y: 47; width: parent.width; height: 1; color: "#14000000" }

    // The paired-devices card.
    Item {
        x: 24; y: 72; width: 327; height: 268
        SoftShadow { anchors.fill: parent; cornerRadius: 16; offsetY: 4; blur: 15; color: "#0a000000" }
        SectionFace {
            width: parent.width; height: 84
            radius: 16; roundTop: true
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: "#f1eefe" }
                GradientStop { position: 1; color: "#fefbff" }
            }
        }
        Rectangle { y: 83; width: parent.width; height: 1; color: "#e9d5ff" }
        SectionFace { y: 84; width: parent.width; height: 184; radius: 16; roundBottom: true; color: "#fefbff" }
        Words { x: 16; y: 29; text: "配对的设备"; font.pixelSize: 18; font.bold: true; color: "#333" }
        Rectangle { x: 223; y: 22; width: 40; height: 40; radius: 20; color: "#f1eefe" }
        Icon { x: 233; y: 32; size: 20; name: "refresh" }
        Rectangle { x: 271; y: 22; width: 40; height: 40; radius: 20; color: "#f1eefe" }
        Icon { x: 281; y: 32; size: 20; name: "plus" }

        Item {
            x: 20; y: 100; width: 287; height: 86
            SoftShadow { anchors.fill: parent; cornerRadius: 12; offsetY: 2; blur: 10; color: "#0d000000" }
            Rectangle { anchors.fill: parent; radius: 12; color: "#f1eefe" }
            Icon { x: 16; y: 16; size: 24; name: "information" }
            Words {
                x: 52; y: 18; width: 219
                wrapMode: Text.Wrap
                lineHeight: 1.35
                font.pixelSize: 14
                text: "未检测到设备，请点击“刷新设备列表”或使用下方按钮重新配对设备。"
            }
        }
        Rectangle {
            x: 20; y: 209; width: 287; height: 36; radius: 12
            color: "transparent"; border.width: 1; border.color: "#a855f7"
        }
        Icon { x: 109; y: 217; size: 20; name: "cellphone-link" }
        Words { x: 138; y: 218; text: "添加 USB 设备"; font.pixelSize: 12 }
    }
}
