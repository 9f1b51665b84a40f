#pragma once

#include "mirror/video_frame.h"
#include "mirror/video_layout.h"

#include <QImage>
#include <QRectF>
#include <QSize>
#include <QSizeF>

#include <functional>

namespace vexmira::mirror {

// The drawing surface that shows the decoded frames inside the video container. The Qt Quick
// surface (vexmira_mirror_surface) is one; OffscreenRenderer serves headless runs and tests.
// Every renderer is also a QObject owned by its container. Main thread.
class VideoRenderer {
public:
    virtual ~VideoRenderer() = default;

    // Shows a frame at once; its size becomes the surface's pixel size.
    virtual void showFrame(const VideoFrame &frame) = 0;
    // The pixel size: the last frame's, or the configured one before a frame.
    virtual QSize pixelSize() const = 0;
    virtual void setPixelSize(QSize size) = 0;
    // The last frame shown as RGB at its pixel size (null before one); stays after the
    // session ends.
    virtual QImage picture() const = 0;

    // The container's current size on screen (0 x 0 while it has none).
    virtual QSizeF containerSize() const = 0;
    // Places the surface in its container.
    virtual void applyLayout(const VideoLayout &layout) = 0;
    // Whether applyLayout() ran at least once.
    virtual bool hasLayout() const = 0;
    // The surface's outer box, border included, in window ("client") coordinates.
    virtual QRectF clientRect() const = 0;

    // Takes the surface out of its container, if the container still holds it, and lets it go.
    virtual void detach() = 0;

    // Has `changed` called with whether the picture can be seen at all, at once and on every
    // change (false while its window is hidden or minimised), until the renderer goes; the
    // session lets the decoder only keep up while it cannot. A renderer that cannot tell
    // never calls it: its picture counts as seen.
    virtual void watchVisibility(std::function<void(bool)> changed) { Q_UNUSED(changed) }
};

} // namespace vexmira::mirror
