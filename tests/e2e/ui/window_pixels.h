#pragma once
// Reading the program's window back as pixels: grabs, colour probes against the theme's
// colours, the title bar's buttons as runs of ink, and the landmarks of the views (the empty
// panel's boxes, the opacity slider's track, the mouse-leave switch).
//
// The window has an alpha channel and no compositor runs on the test's X server, so a grab
// shows every transparent pixel as black.

#include "support/program_fixture.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace vexmira::test {

inline bool near(QRgb a, QRgb b, int tolerance) { return colourDistance(a, b) <= tolerance; }

// Pixels of `area` within `tolerance` of `colour`.
inline int countNear(const QImage &image, QRect area, QRgb colour, int tolerance)
{
    area &= image.rect();
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += near(image.pixel(x, y), colour, tolerance);
    return n;
}

// The box around the pixels of `area` within `tolerance` of `colour` (empty when none).
inline QRect boxOf(const QImage &image, QRect area, QRgb colour, int tolerance)
{
    area &= image.rect();
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (near(image.pixel(x, y), colour, tolerance))
                box |= QRect(x, y, 1, 1);
    return box;
}

inline int brightest(const QImage &image, QRect area)
{
    area &= image.rect();
    int best = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            best = std::max({best, qRed(p), qGreen(p), qBlue(p)});
        }
    return best;
}

// Theme and panel colours the checks look for.
namespace colours {
constexpr QRgb White = 0xffffff;
constexpr QRgb Transparent = 0x000000; // as grabbed
constexpr QRgb Primary = 0xc084fc;
constexpr QRgb PanelPurple = 0xa855f7; // information box text, the connected check mark
constexpr QRgb InfoBox = 0xf1eefe;
constexpr QRgb HeadingBorder = 0xe9d5ff;
constexpr QRgb CloseRed = 0xb00020;
constexpr QRgb CardTitle = 0x1e293b;
constexpr QRgb CardSubtitle = 0x64748b;
constexpr QRgb StatusOff = 0x94a3b8;
constexpr QRgb StatusOn = 0x10b981;
constexpr QRgb ThumbLabel = 0x3b82f6;
constexpr QRgb SettingsPage = 0xf5f8fb; // between the gradient's #f8fafc and #f1f5f9
constexpr QRgb VideoBorder = 0x303133;
} // namespace colours

constexpr int TitleBarHeight = 48;

// Keeps a grab as VEXMIRA_SCREENSHOT_DIR/NAME.png when that variable is set.
inline void keepScreenshot(const QImage &image, const QString &name)
{
    const QString dir = qEnvironmentVariable("VEXMIRA_SCREENSHOT_DIR");
    if (!dir.isEmpty() && !image.isNull()) {
        QDir().mkpath(dir);
        image.save(QDir(dir).filePath(name + QStringLiteral(".png")));
    }
}

// The title bar's buttons right of the title, left to right: the boxes of the runs of
// columns whose pixels differ from the bar's own background. The pointer must not rest on
// a button (its hover circle would join it with its neighbours).
inline QList<QRect> titleBarButtons(const QImage &image)
{
    QList<QRect> buttons;
    if (image.width() < 200 || image.height() < TitleBarHeight)
        return buttons;
    const QRgb background = image.pixel(image.width() / 2, 3);
    QRect run;
    int gap = 0;
    for (int x = image.width() / 2; x < image.width(); ++x) {
        QRect ink;
        for (int y = 6; y < TitleBarHeight - 6; ++y)
            if (colourDistance(image.pixel(x, y), background) > 40)
                ink |= QRect(x, y, 1, 1);
        if (!ink.isEmpty()) {
            run |= ink;
            gap = 0;
        } else if (!run.isEmpty() && ++gap > 2) {
            if (run.width() >= 6)
                buttons << run;
            run = QRect();
        }
    }
    if (run.width() >= 6)
        buttons << run;
    return buttons;
}

// The title bar's background, away from the logo, the title and the buttons.
inline QRgb titleBarBackground(const QImage &image) { return image.pixel(image.width() / 2, 10) & RGB_MASK; }

// A pixel's colour without its (always opaque) alpha, to compare with the colours above.
inline QRgb colourAt(const QImage &image, int x, int y) { return image.pixel(x, y) & RGB_MASK; }

// Whether an icon is filled: its middle is ink, not background (the filled circle against the
// outlined one).
inline bool isFilled(const QImage &image, QRect icon)
{
    const QRgb background = titleBarBackground(image);
    return colourDistance(image.pixel(icon.center()), background) > 40;
}

// The empty panel: the information box (a run of rows of its colour through the middle of
// the window, below the heading's border) and the outlined add button under it.
struct EmptyPanel {
    QRect infoBox;
    QRect addButton;
};

// The panel's heading ends in a row of its border colour; what lies below is the body.
inline int panelBodyTop(const QImage &image)
{
    int y = TitleBarHeight;
    while (y < image.height() && !near(image.pixel(image.width() / 2, y), colours::HeadingBorder, 6))
        ++y;
    return y + 1;
}

// The avatar of the first device row: the panel's purple below the heading.
inline QRect findAvatar(const QImage &image)
{
    const int top = panelBodyTop(image);
    return boxOf(image, QRect(0, top, image.width() / 2, std::min(120, image.height() - top)), colours::PanelPurple, 30);
}

inline std::optional<EmptyPanel> findEmptyPanel(const QImage &image)
{
    // Rows of the box hold its colour across at least a quarter of the window, text or not.
    const auto boxRow = [&](int y) {
        return countNear(image, QRect(0, y, image.width(), 1), colours::InfoBox, 4) >= image.width() / 4;
    };
    int y = panelBodyTop(image);
    while (y < image.height() && !boxRow(y))
        ++y;
    const int top = y;
    while (y < image.height() && boxRow(y))
        ++y;
    if (y - top < 40)
        return std::nullopt;
    const QRect box(0, top, image.width(), y - top);
    // The button: two rows of a purple outline 25 to 60 pixels apart, starting within 60
    // rows, found in a column right of its label.
    const int x = image.width() * 4 / 5;
    QList<int> outline;
    for (int row = y; row < std::min(image.height(), y + 130); ++row) {
        const QRgb p = image.pixel(x, row);
        if (qBlue(p) > 180 && qGreen(p) < 170 && qRed(p) > 120 && (outline.isEmpty() || row > outline.last() + 2))
            outline << row;
    }
    if (outline.size() < 2 || outline[1] - outline[0] < 25 || outline[1] - outline[0] > 60 || outline[0] > y + 60)
        return std::nullopt;
    return EmptyPanel{box, QRect(0, outline[0], image.width(), outline[1] - outline[0] + 1)};
}

// The opacity slider's track while the value is 100: the first long row of its
// blue-to-indigo fill below the title bar, and the 16 pixels under the white-rimmed thumb
// that ends it.
inline std::optional<QRect> findFilledTrack(const QImage &image)
{
    for (int y = TitleBarHeight; y < image.height(); ++y) {
        int start = -1;
        for (int x = 0; x <= image.width(); ++x) {
            const QRgb p = x < image.width() ? image.pixel(x, y) : 0xffffff;
            const bool fill = qBlue(p) > 200 && qRed(p) < 130 && qGreen(p) < 150;
            if (fill && start < 0)
                start = x;
            if (!fill && start >= 0) {
                if (x - start >= image.width() / 2)
                    return QRect(start, y, x - start + 16, 1);
                start = -1;
            }
        }
    }
    return std::nullopt;
}

// Where to click on the track for `value` (10..100): the thumb's centre for that value.
inline QPoint sliderPoint(QRect track, int value)
{
    constexpr int Thumb = 16;
    const double position = (value - 10) / 90.0;
    return {track.left() + Thumb / 2 + int(position * (track.width() - Thumb)), track.center().y()};
}

// The mouse-leave switch while off: the first row with a run of its neutral grey track.
inline std::optional<QPoint> findSwitchOff(const QImage &image)
{
    for (int y = TitleBarHeight; y < image.height(); ++y) {
        int start = -1;
        for (int x = 0; x <= image.width(); ++x) {
            const QRgb p = x < image.width() ? image.pixel(x, y) : 0xffffff;
            const bool grey = qRed(p) >= 170 && qRed(p) <= 200 && colourDistance(p, qRgb(qRed(p), qRed(p), qRed(p))) <= 3;
            if (grey && start < 0)
                start = x;
            if (!grey && start >= 0) {
                if (x - start >= 12 && x - start <= 40)
                    return QPoint((start + x) / 2, y + 2);
                start = -1;
            }
        }
    }
    return std::nullopt;
}

} // namespace vexmira::test
