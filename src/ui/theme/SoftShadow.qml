import QtQuick

// A soft drop shadow under a rounded rectangle of the same size as this item, drawn as a
// stack of rounded rectangles whose opacities follow a Gaussian fall-off from the edge. It
// looks like a blurred shadow (DropShadow with the same radius, offset and colour) without a
// layer and its blur passes, which on a software renderer cost more than the rest of the
// first page together.
Item {
    id: shadow
    property real cornerRadius: 16
    // As DropShadow's radius: the blur's reach in pixels.
    property real blur: 15
    property real offsetX: 0
    property real offsetY: 4
    property color color: "#0a000000"

    readonly property int steps: 10
    readonly property real deviation: (blur + 1) / 3.3333
    readonly property real step: 5 * deviation / steps

    // The normal distribution's cumulative function (Abramowitz and Stegun 7.1.26).
    function cumulative(x) {
        const z = Math.abs(x) / Math.SQRT2
        const t = 1 / (1 + 0.3275911 * z)
        const erf = 1 - t * (0.254829592 + t * (-0.284496736 + t * (1.421413741 + t * (-1.453152027
                    + t * 1.061405429)))) * Math.exp(-z * z)
        return x >= 0 ? (1 + erf) / 2 : (1 - erf) / 2
    }

    Repeater {
        model: shadow.steps
        Rectangle {
            required property int index
            // The band from one extent to the next holds the Gaussian's share of the colour.
            readonly property real extent: -2.5 * shadow.deviation + (index + 0.5) * shadow.step
            x: -extent + shadow.offsetX
            y: -extent + shadow.offsetY
            width: shadow.width + 2 * extent
            height: shadow.height + 2 * extent
            radius: Math.max(0, shadow.cornerRadius + extent)
            color: Qt.rgba(shadow.color.r, shadow.color.g, shadow.color.b,
                           shadow.color.a * (shadow.cumulative((extent + shadow.step / 2) / shadow.deviation)
                                             - shadow.cumulative((extent - shadow.step / 2) / shadow.deviation)))
        }
    }
}
