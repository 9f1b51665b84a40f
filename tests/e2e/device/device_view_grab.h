#pragma once
// The device view in a grab of the program's window: the toolbar's buttons found from its
// divider.

#include "../ui/window_pixels.h"

#include <QImage>
#include <QRect>

#include <optional>

namespace vexmira::test {

constexpr QRgb DividerColour = 0x2196F3;  // the line between the commands and the keys

// The toolbar's buttons, found from its divider: ten 35-pixel items stand above it, the
// three navigation keys below it, each 4 pixels away from it.
enum Item { Camera, Record, FullScreen, Privacy, Rotate, Notification, VolumeUp, VolumeDown, Power, Restore };
enum Key { Back, Home, AppSwitch };
struct Toolbar {
    QRect divider;
    QPoint item(int i) const { return {divider.center().x(), divider.top() - 4 - (10 - i) * 35 + 17}; }
    QPoint key(int k) const { return {divider.center().x(), divider.bottom() + 5 + k * 35 + 17}; }
};

inline std::optional<Toolbar> findToolbar(const QImage &window)
{
    const QRect right(window.width() - 80, TitleBarHeight, 80, window.height() - TitleBarHeight);
    const QRect divider = boxOf(window, right, DividerColour, 12);
    if (divider.width() < 30 || divider.height() < 2 || divider.height() > 4)
        return std::nullopt;
    return Toolbar{divider};
}

} // namespace vexmira::test
