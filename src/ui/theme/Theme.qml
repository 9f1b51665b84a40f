pragma Singleton
import QtQuick

// The interface's colours, sizes and stacking layers, named once for every view.
QtObject {
    // The app's purple and its lighter steps (Tailwind's purple 500, 400, 300, 200).
    readonly property color accent: "#a855f7"
    readonly property color accentLight: "#c084fc"
    readonly property color accentBorder: "#d8b4fe"
    readonly property color accentPale: "#e9d5ff"
    readonly property color accentFaint: "#c4b5fd"
    // The tinted faces of the cards and their sections.
    readonly property color tint: "#f1eefe"
    readonly property color cardFace: "#fefbff"
    // Texts and icons.
    readonly property color textStrong: "#333333"
    readonly property color textMuted: "#999999"
    readonly property color titleText: "#212121"
    readonly property color icon: "#424242"
    readonly property color iconMuted: "#757575"
    // Notices.
    readonly property color error: "#e53e3e"
    readonly property color errorFace: "#fff5f5"
    readonly property color warning: "#f59e0b"
    readonly property color warningFace: "#fffbeb"
    readonly property color close: "#b00020"

    // The accent at `alpha` (0..1), for shadows and washes.
    function accentAlpha(alpha) { return Qt.rgba(accent.r, accent.g, accent.b, alpha) }

    // Sizes.
    readonly property int titleBarHeight: 48
    readonly property int navIconSize: 16
    readonly property int cardRadius: 16
    readonly property int cardRadiusNarrow: 12
    readonly property int boxRadius: 12

    // Stacking layers of the window's content item: the full-screen video over everything
    // the views draw, and the resize grips over that, so the window's edges always resize it.
    readonly property int fullScreenLayer: 1000000
    readonly property int resizeGripLayer: 1000001
    // Hover texts, over the grips too.
    readonly property int tipLayer: 1000002

    // The desktop tool tip's colours (the toolkit's own palette on this desktop).
    readonly property color tipFace: "#ffffdc"
    readonly property color tipText: "#000000"
    readonly property color tipShadow: "#767472"
    // The light hover wash of a flat title-bar button.
    readonly property color hoverWash: "#10000000"
}
