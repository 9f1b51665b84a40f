#pragma once
// Driving the hotkey card of the settings view from outside the program: finding its fields
// in a picture of the window, binding a combination by clicking a field and pressing keys,
// and reading back what the program stored.

#include "support/program_fixture.h"

#include <QColor>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>

#include <xcb/xcb.h>

#include <algorithm>

namespace vexmira::test {

// The window has no window manager around it: it sits at 0,0 and its title bar's buttons are
// at fixed places (logo and title on the left; background, settings, pin and close on the
// right).
inline constexpr QPoint kSettingsButton{275, 23};
inline constexpr QPoint kCloseButton{350, 23};

// The card's rows in their order on the page.
inline const QStringList kCardActions{"quitApp", "increaseOpacity", "decreaseOpacity", "toggleBackground",
                                     "toggleStatsOverlay"};

// The backgrounds of a hotkey field: at rest, under the pointer, focused.
inline bool isFieldBackground(QRgb c)
{
    const QRgb colours[] = {qRgb(0xf8, 0xfa, 0xfc), qRgb(0xf1, 0xf5, 0xf9), qRgb(0xff, 0xff, 0xff)};
    return std::find(std::begin(colours), std::end(colours), c | 0xff000000u) != std::end(colours);
}

// The hotkey fields visible in `image`, top to bottom: boxes 28 to 36 pixels high whose
// background runs from their left padding (x = 35, clear of the rounded corners and before
// the text) to past the text (x = 200) and stops before the row's reset button (x = 262).
// Only card 3 has such boxes.
inline QList<QRect> hotkeyFields(const QImage &image)
{
    QList<QRect> fields;
    if (image.width() < 300)
        return fields;
    int start = -1;
    for (int y = 0; y <= image.height(); ++y) {
        const bool inside = y < image.height() && isFieldBackground(image.pixel(35, y));
        if (inside && start < 0)
            start = y;
        if (!inside && start >= 0) {
            const int height = y - start;
            const int middle = start + height / 2;
            if (height >= 28 && height <= 36 && isFieldBackground(image.pixel(200, middle))
                && !isFieldBackground(image.pixel(262, middle)))
                fields << QRect(28, start - 1, 231, height + 2);
            start = -1;
        }
    }
    return fields;
}

// Whether a field shows an accelerator: its text is dark, the placeholder and the outlines
// are light or coloured.
inline bool showsText(const QImage &image, const QRect &field)
{
    int dark = 0;
    const QRect inner = field.adjusted(4, 4, -4, -4) & image.rect();
    for (int y = inner.top(); y <= inner.bottom(); ++y)
        for (int x = inner.left(); x <= inner.right(); ++x) {
            const QColor c = QColor::fromRgb(image.pixel(x, y));
            if (std::max({c.red(), c.green(), c.blue()}) < 110)
                ++dark;
        }
    return dark >= 20;
}

// The program's stored hotkey configuration (the JSON text kept under "vexmira:hotkeys"),
// or an empty text when none is stored.
inline QString storedHotkeys(const PrivateDisplay &d)
{
    QFile file(d.homePath() + "/config/Vexmira/local-storage.json");
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object().value("vexmira:hotkeys").toString();
}

// The keyboard's modifier and lock state as the server has it (X modifier mask).
inline uint16_t keyboardState(const PrivateDisplay &d)
{
    xcb_connection_t *c = xcb_connect(d.name().toLatin1().constData(), nullptr);
    uint16_t mask = 0;
    if (!xcb_connection_has_error(c)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        if (auto *r = xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr)) {
            mask = r->mask;
            free(r);
        }
    }
    xcb_disconnect(c);
    return mask;
}

// The program's main window with the settings view open and scrolled to its end, where all
// of card 3 shows. Fails the test when the card's five fields do not appear.
class HotkeyCard {
public:
    HotkeyCard(const PrivateDisplay &d, const XWindow &window) : _d(d), _window(window) {}

    // Opens the settings view from the title bar and scrolls to the bottom of the page.
    ::testing::AssertionResult open()
    {
        click(_d, at(kSettingsButton), 1);
        // Card 3 may start below the window's lower edge. The page stops at its end; extra
        // wheel steps do nothing.
        const QPoint middle = at(QPoint(187, 300));
        _d.run("xdotool", {"mousemove", QString::number(middle.x()), QString::number(middle.y())});
        QList<QRect> last;
        const bool settled = PrivateDisplay::waitFor([&] {
            _d.run("xdotool", {"click", "--repeat", "5", "5"});
            const QList<QRect> now = fields();
            const bool same = now.size() == kCardActions.size() && now == last;
            last = now;
            return same;
        });
        if (!settled)
            return failure("the settings view did not show card 3 whole");
        _fields = last;
        return ::testing::AssertionSuccess();
    }

    // Clicks the field of `action` and presses `keys` (xdotool's names, e.g. "ctrl+shift+q")
    // in it. The program stores and registers the result on its own.
    void bind(const QString &action, const QString &keys)
    {
        const QRect field = _fields.value(kCardActions.indexOf(action));
        click(_d, at(field.center()), 1);
        _d.run("xdotool", {"key", keys});
    }

    // Whether the field of `action` shows an accelerator now.
    bool showsAccelerator(const QString &action)
    {
        return showsText(grabWindow(_d, _window.id), _fields.value(kCardActions.indexOf(action)));
    }

    QList<QRect> fields() { return hotkeyFields(grabWindow(_d, _window.id)); }

private:
    QPoint at(QPoint p) const { return _window.geometry.topLeft() + p; }
    ::testing::AssertionResult failure(const char *what)
    {
        const QString path = QDir::tempPath() + QStringLiteral("/vexmira-hotkey-card-%1.png").arg(QCoreApplication::applicationPid());
        grabWindow(_d, _window.id).save(path);
        return ::testing::AssertionFailure() << what << " (window picture: " << path.toStdString() << ")";
    }

    const PrivateDisplay &_d;
    XWindow _window;
    QList<QRect> _fields;
};

} // namespace vexmira::test
