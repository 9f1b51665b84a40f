#include "mirror/video_layout.h"

#include <algorithm>

namespace vexmira::mirror {

namespace {

// The picture at `scale`, framed by its border and centred in the container.
VideoLayout centred(QSizeF container, QSize frameSize, double scale)
{
    const double border = VideoLayout::BorderWidth;
    VideoLayout layout;
    layout.scale = scale;
    const QSizeF picture = QSizeF(frameSize) * scale;
    const QSizeF outer = picture + QSizeF(2 * border, 2 * border);
    const QPointF topLeft((container.width() - outer.width()) / 2,
                          (container.height() - outer.height()) / 2);
    layout.outerBox = QRectF(topLeft, outer);
    layout.picture = QRectF(topLeft + QPointF(border, border), picture);
    return layout;
}

} // namespace

VideoLayout VideoLayout::place(QSizeF container, QSize frameSize, bool firstLayout)
{
    if (container.isEmpty() || frameSize.isEmpty())
        return {};
    const double border2 = 2 * BorderWidth;
    const QSizeF cap = firstLayout ? container - QSizeF(border2, border2) : container;
    const double room = std::min((cap.width() - border2) / frameSize.width(),
                                 (cap.height() - border2) / frameSize.height());
    return centred(container, frameSize, std::max(room, 0.0));
}

VideoLayout VideoLayout::placeFullScreen(QSizeF container, QSize frameSize)
{
    const double border2 = 2 * BorderWidth;
    if (container.width() <= border2 || container.height() <= border2 || frameSize.isEmpty())
        return {};
    return centred(container, frameSize,
                   std::min((container.height() - border2) / frameSize.height(),
                            (container.width() - border2) / frameSize.width()));
}

QPointF VideoLayout::clientPositionToDevicePosition(QPointF position, const QRectF &outerBox,
                                                    QSize videoSize)
{
    if (outerBox.width() <= 0 || outerBox.height() <= 0)
        return {};
    const double fx = std::clamp((position.x() - outerBox.left()) / outerBox.width(), 0.0, 1.0);
    const double fy = std::clamp((position.y() - outerBox.top()) / outerBox.height(), 0.0, 1.0);
    return {fx * videoSize.width(), fy * videoSize.height()};
}

} // namespace vexmira::mirror
