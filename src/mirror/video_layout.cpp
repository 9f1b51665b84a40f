#include "mirror/video_layout.h"

#include <algorithm>

namespace vexmira::mirror {

VideoLayout VideoLayout::place(QSizeF container, QSize frameSize, bool firstLayout)
{
    VideoLayout layout;
    if (container.isEmpty() || frameSize.isEmpty())
        return layout;
    const double border2 = 2 * BorderWidth;
    const QSizeF cap = firstLayout ? container - QSizeF(border2, border2) : container;
    const double room = std::min((cap.width() - border2) / frameSize.width(),
                                 (cap.height() - border2) / frameSize.height());
    layout.scale = std::max(room, 0.0);
    const QSizeF picture = QSizeF(frameSize) * layout.scale;
    const QSizeF outer = picture + QSizeF(border2, border2);
    const QPointF topLeft((container.width() - outer.width()) / 2,
                          (container.height() - outer.height()) / 2);
    layout.outerBox = QRectF(topLeft, outer);
    layout.picture = QRectF(topLeft + QPointF(BorderWidth, BorderWidth), picture);
    return layout;
}

VideoLayout VideoLayout::placeFullScreen(QSizeF container, QSize frameSize)
{
    VideoLayout layout;
    const double border2 = 2 * BorderWidth;
    if (container.width() <= border2 || container.height() <= border2 || frameSize.isEmpty())
        return layout;
    layout.scale = std::min((container.height() - border2) / frameSize.height(),
                            (container.width() - border2) / frameSize.width());
    const QSizeF picture = QSizeF(frameSize) * layout.scale;
    const QSizeF outer = picture + QSizeF(border2, border2);
    const QPointF topLeft((container.width() - outer.width()) / 2,
                          (container.height() - outer.height()) / 2);
    layout.outerBox = QRectF(topLeft, outer);
    layout.picture = QRectF(topLeft + QPointF(BorderWidth, BorderWidth), picture);
    return layout;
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
