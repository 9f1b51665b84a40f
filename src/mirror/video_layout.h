#pragma once

#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QSizeF>

namespace vexmira::mirror {

// Where the video surface goes inside its container: centred, scaled with its aspect ratio
// kept so that its outer box, border included, fills the cap in one direction. The window is
// resizable, so a picture smaller than the room is enlarged as well as a larger one reduced. All values in the container's coordinates (pixels of the view).
struct VideoLayout {
    static constexpr double BorderWidth = 3;
    static constexpr double CornerRadius = 16;

    QRectF outerBox;   // border included
    QRectF picture;    // inside the border
    double scale = 1;  // picture size / frame size

    // The placement of a frame of `frameSize` pixels in a container of `container` size. The
    // cap is the container's size, or 6 pixels less before the surface's first layout.
    // An empty frame or container gives an empty layout.
    static VideoLayout place(QSizeF container, QSize frameSize, bool firstLayout = false);

    // The placement in full screen: as high as the container, as wide as the picture's
    // aspect ratio makes it, centred; scaled down to the container's width when that would
    // be wider than the container. Enlarges as well as shrinks. Empty for empty sizes.
    static VideoLayout placeFullScreen(QSizeF container, QSize frameSize);

    // A position relative to the outer box `outerBox` as fractions of its size, clamped to
    // [0, 1] and multiplied by the video size; unrounded. An empty box maps to (0, 0).
    static QPointF clientPositionToDevicePosition(QPointF position, const QRectF &outerBox,
                                                  QSize videoSize);
};

} // namespace vexmira::mirror
