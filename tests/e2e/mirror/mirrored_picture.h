#pragma once
// Reading the mirrored phone back from grabs of the program's window: where the surface is,
// and the frame number the simulated phone stamps into every frame.

#include "../device/device_view_grab.h"

#include <cmath>

namespace vexmira::test {

constexpr QRgb BorderColour = colours::VideoBorder; // the surface's frame, and the phone's status bar
constexpr int BorderWidth = 3;
// The phone is 1080 x 2400; asked for at most 1920 pixels, its server sends 864 x 1920.
inline const QSize PortraitVideo(864, 1920);
inline const QSize LandscapeVideo(1920, 864);

// Where the mirrored picture is in a grab of the window, and what it shows.
struct Surface {
    QRect outer; // the border's outer box
    QRectF inner; // the picture inside the border
    QSize video;  // the video size it shows

    QPointF toWindow(QPointF videoPoint) const
    {
        return {inner.left() + videoPoint.x() * inner.width() / video.width(),
                inner.top() + videoPoint.y() * inner.height() / video.height()};
    }
};

// Finds the surface by its border: the box around the border-coloured pixels left of the
// device toolbar and below the title bar. Nothing when there are none, or when the box does
// not have the video's shape.
inline std::optional<Surface> findSurface(const QImage &window, QSize video)
{
    QRect box;
    const int right = window.width() * 4 / 5; // the toolbar's column starts further right
    for (int y = TitleBarHeight; y < window.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(window.constScanLine(y));
        for (int x = 0; x < right; ++x)
            if (colourDistance(line[x], BorderColour) <= 10)
                box |= QRect(x, y, 1, 1);
    }
    if (box.width() < 4 * BorderWidth || box.height() < 4 * BorderWidth)
        return std::nullopt;
    Surface s{box, QRectF(box).adjusted(BorderWidth, BorderWidth, -BorderWidth, -BorderWidth), video};
    const double shape = s.inner.width() / s.inner.height();
    const double expected = double(video.width()) / video.height();
    if (std::abs(shape - expected) > expected * 0.03)
        return std::nullopt;
    return s;
}

// Average colour of the 3 x 3 pixels around a point of the video.
inline QRgb sample(const QImage &window, const Surface &s, QPointF videoPoint)
{
    const QPoint c = s.toWindow(videoPoint).toPoint();
    int r = 0, g = 0, b = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const QRgb p = window.pixel(c.x() + dx, c.y() + dy);
            r += qRed(p), g += qGreen(p), b += qBlue(p);
        }
    return qRgb(r / 9, g / 9, b / 9);
}

// The frame number of the phone's stamp: cells of 16 video pixels, white for 1, a row of
// width / 16 cells from the top left; bits 0-7 are the marker 0xA5 and bits 8-39 the frame
// number. The first cells sit under the rounded corner; marker bits 3-7 and the number lie on
// the straight top edge. Nothing when those marker bits do not read 0, 0, 1, 0, 1.
inline std::optional<quint32> frameNumber(const QImage &window, const Surface &s)
{
    auto bit = [&](int i) {
        return qGreen(sample(window, s, QPointF(16 * i + 8, 8))) >= 128;
    };
    for (int i = 3; i < 8; ++i)
        if (bit(i) != bool((0xA5 >> (7 - i)) & 1))
            return std::nullopt;
    quint32 n = 0;
    for (int i = 8; i < 40; ++i)
        n = (n << 1) | (bit(i) ? 1u : 0u);
    return n;
}

} // namespace vexmira::test
