/*
 * Keeps the state of a small fake phone display and draws it on request. Input methods change that
 * state and finish in applied(), which counts the input and emits changed(); render() then paints
 * the current state without altering it. Touch points are stored in display coordinates, and the
 * painter is scaled from those to the video size, so the drawing code never deals with video
 * pixels. Keys pass through applyKeyDown(), where navigation and power keys act on the screen and
 * the remaining ones may type into the text field.
 */
#include "phone_screen.h"

#include "event_log.h"

#include <QFont>
#include <QHash>
#include <QPainter>
#include <QPainterPath>

namespace vexmira::phonesim {

namespace {

constexpr int KeyHome = 3, KeyBack = 4, KeyVolumeUp = 24, KeyVolumeDown = 25, KeyPower = 26,
              KeyEnter = 66, KeyDel = 67, KeyAppSwitch = 187, KeyWakeUp = 224, KeySleep = 223;
// Android's meta state bits: shift as such, left shift and right shift. One of them is enough to
// count as shifted.
constexpr quint32 MetaShift = 0x1 | 0x40 | 0x80, MetaCapsLock = 0x100000;
constexpr int VolumeOverlayMs = 1500;
// Bounds on memory and drawing work, since strokes stay on screen until newer ones push them out
// or the display rotates.
constexpr size_t MaxStrokes = 32, MaxPointsPerStroke = 512;

const QHash<QString, int> &namedKeys()
{
    static const QHash<QString, int> keys = [] {
        QHash<QString, int> k{{QStringLiteral("HOME"), KeyHome},
                              {QStringLiteral("BACK"), KeyBack},
                              {QStringLiteral("VOLUME_UP"), KeyVolumeUp},
                              {QStringLiteral("VOLUME_DOWN"), KeyVolumeDown},
                              {QStringLiteral("POWER"), KeyPower},
                              {QStringLiteral("ENTER"), KeyEnter},
                              {QStringLiteral("DEL"), KeyDel},
                              {QStringLiteral("SPACE"), 62},
                              {QStringLiteral("TAB"), 61},
                              {QStringLiteral("MENU"), 82},
                              {QStringLiteral("APP_SWITCH"), KeyAppSwitch},
                              {QStringLiteral("WAKEUP"), KeyWakeUp},
                              {QStringLiteral("SLEEP"), KeySleep}};
        // Android numbers letters and digits consecutively: A is 29 up to Z at 54, and 0 is 7 up
        // to 9 at 16. characterOf() relies on the same ranges.
        for (int i = 0; i < 26; ++i)
            k.insert(QString(QChar(u'A' + i)), 29 + i);
        for (int i = 0; i < 10; ++i)
            k.insert(QString(QChar(u'0' + i)), 7 + i);
        return k;
    }();
    return keys;
}

// The character a key types, or a null QChar.
QChar characterOf(int keyCode, bool shift, bool capsLock)
{
    if (keyCode >= 29 && keyCode <= 54) {
        const QChar c(u'a' + (keyCode - 29));
        // Shift and caps lock cancel each other, so both together type a lower-case letter.
        return (shift != capsLock) ? c.toUpper() : c;
    }
    // The string holds the shifted digits in key order from 0: key 8 is the digit 1, index 1, and
    // types "!" with shift.
    if (keyCode >= 7 && keyCode <= 16)
        return shift ? QStringLiteral(")!@#$%^&*(")[keyCode - 7] : QChar(u'0' + (keyCode - 7));
    static const QHash<int, QPair<QChar, QChar>> symbols{
        {62, {u' ', u' '}}, {55, {u',', u'<'}}, {56, {u'.', u'>'}}, {69, {u'-', u'_'}},
        {70, {u'=', u'+'}}, {71, {u'[', u'{'}}, {72, {u']', u'}'}}, {73, {u'\\', u'|'}},
        {74, {u';', u':'}}, {75, {u'\'', u'"'}}, {76, {u'/', u'?'}}, {77, {u'@', u'@'}},
        {68, {u'`', u'~'}}, {61, {u'\t', u'\t'}}};
    const auto it = symbols.constFind(keyCode);
    if (it == symbols.constEnd())
        return {};
    return shift ? it->second : it->first;
}

} // namespace

PhoneScreen::PhoneScreen(QSize portraitSize, QObject *parent)
    : QObject(parent), _portrait(portraitSize)
{
}

QSize PhoneScreen::size() const
{
    // Odd quarter turns lie sideways: 1080x2400 becomes 2400x1080 at rotation 1 and 3.
    return (_rotation % 2) ? _portrait.transposed() : _portrait;
}

int PhoneScreen::keyCodeFromName(const QString &name)
{
    bool numeric = false;
    const int code = name.toInt(&numeric);
    // Numbers are taken as key codes before names are tried, so "7" is code 7 (the digit 0), while
    // "KEYCODE_7" finds the digit 7, code 14.
    if (numeric)
        return code >= 0 && code <= 400 ? code : -1;
    QString key = name.toUpper();
    if (key.startsWith(QStringLiteral("KEYCODE_")))
        key = key.mid(8);
    return namedKeys().value(key, -1);
}

void PhoneScreen::applied()
{
    // Counted before the signal, so a receiver that renders at once already reads the new number.
    ++_inputSequence;
    Q_EMIT changed();
}

void PhoneScreen::key(int action, int keyCode, quint32 metaState)
{
    // Only the press (0) changes the screen, but a release is counted as an input as well.
    if (action == 0)
        applyKeyDown(keyCode, metaState);
    applied();
}

void PhoneScreen::applyKeyDown(int keyCode, quint32 metaState)
{
    _lastKey = QString::number(keyCode);
    switch (keyCode) {
    case KeyHome: _page = Page::Home; _panel = Panel::None; return;
    // Back undoes one layer at a time: an open panel first, then the recents page, and otherwise
    // it leads home.
    case KeyBack:
        if (_panel != Panel::None)
            _panel = Panel::None;
        else if (_page == Page::Recents)
            _page = _previousPage;
        else
            _page = Page::Home;
        return;
    case KeyAppSwitch:
        // The page is remembered only when it is not Recents, so _previousPage never holds Recents
        // and a second press always leads out.
        if (_page != Page::Recents) {
            _previousPage = _page;
            _page = Page::Recents;
        } else {
            _page = _previousPage;
        }
        return;
    case KeyVolumeUp:
    case KeyVolumeDown:
        _volume = std::clamp(_volume + (keyCode == KeyVolumeUp ? 1 : -1), 0, 15);
        // A deadline, not a timer: drawOverlays() shows the bar in frames drawn before it, and
        // each volume key extends it.
        _volumeShownUntil = monotonicMs() + VolumeOverlayMs;
        return;
    case KeyPower: _displayOn = !_displayOn; return;
    case KeyWakeUp: _displayOn = true; return;
    case KeySleep: _displayOn = false; return;
    // chop() on an empty text does nothing.
    case KeyDel: _text.chop(1); return;
    case KeyEnter: _text += u'\n'; return;
    default: break;
    }
    // Keys without a character return a null QChar and leave the text as it is.
    const QChar c = characterOf(keyCode, metaState & MetaShift, metaState & MetaCapsLock);
    if (!c.isNull())
        _text += c;
}

void PhoneScreen::pressKey(int keyCode, bool longPress)
{
    if (keyCode == KeyPower && longPress) {
        applied(); // the power menu: nothing to show here
        return;
    }
    // A full press is down and then up, so it advances the input sequence by two; the long power
    // press above advances it by one.
    key(0, keyCode, 0);
    key(1, keyCode, 0);
}

void PhoneScreen::typeText(const QString &text)
{
    _text += text;
    applied();
}

void PhoneScreen::touch(int action, qint64 pointerId, QPointF position, QSize frame,
                        double pressure)
{
    Q_UNUSED(pressure);
    const QSize display = size();
    // Scales from the sender's frame to the display: (270, 600) in a 540x1200 frame is (540, 1200)
    // on a 1080x2400 display. max() prevents division by zero for an empty frame.
    const QPointF at(position.x() * display.width() / std::max(1, frame.width()),
                     position.y() * display.height() / std::max(1, frame.height()));
    constexpr int Down = 0, Up = 1, Move = 2, Cancel = 3, PointerDown = 5, PointerUp = 6;
    if (action == Down || action == PointerDown) {
        ++_touchCount;
        // Replaces an unfinished stroke of the same pointer, should its release never have
        // arrived.
        _strokes[pointerId] = {at};
        if (_page == Page::Home && action == Down && at.y() > display.height() * 0.3)
            _page = Page::Notes; // tapping the home screen opens the notes app
    } else if (action == Move) {
        // operator[] starts a new stroke when the pointer has none, for instance when a finger
        // keeps moving after rotate() cleared them. Stored strokes therefore hold at least one
        // point.
        auto &stroke = _strokes[pointerId];
        if (stroke.size() < MaxPointsPerStroke)
            stroke.push_back(at);
    } else if (action == Up || action == PointerUp || action == Cancel) {
        // A release without a known stroke adds nothing, though it still counts as an input.
        auto it = _strokes.find(pointerId);
        if (it != _strokes.end()) {
            // Added even when the stroke is at its point limit, so the line ends where the finger
            // left.
            it->second.push_back(at);
            _finished.push_back(std::move(it->second));
            _strokes.erase(it);
            if (_finished.size() > MaxStrokes)
                _finished.erase(_finished.begin());
        }
    }
    applied();
}

void PhoneScreen::scroll(QPointF, QSize, double dx, double dy)
{
    Q_UNUSED(dx);
    // A positive dy moves back towards the top: from offset 0, dy = -2 gives 240, and dy = 1 from
    // 100 would give -20 and is held at 0.
    _scrollOffset = std::clamp(_scrollOffset - dy * 120.0, 0.0, 4000.0);
    applied();
}

void PhoneScreen::backOrScreenOn(int action)
{
    // While the display is off, the press only wakes it and is not passed on as Back.
    if (!_displayOn) {
        if (action == 0)
            _displayOn = true;
        applied();
        return;
    }
    key(action, KeyBack, 0);
}

void PhoneScreen::setPanel(Panel panel)
{
    _panel = panel;
    applied();
}

void PhoneScreen::setScreenPowerMode(int mode)
{
    // Separate from _displayOn: render() still draws the page and only marks the status bar,
    // whereas _displayOn blackens the picture.
    _screenPower = mode != 0;
    applied();
}

void PhoneScreen::rotate()
{
    _rotation = (_rotation + 1) % 4;
    // Stored points belong to the old orientation and would land in the wrong places after the
    // sides swap.
    _strokes.clear();
    _finished.clear();
    // Sent before changed(), so receivers know the new size before they are told to redraw.
    Q_EMIT sizeChanged(size());
    applied();
}

void PhoneScreen::setClipboardFromHost(const QString &text, bool paste)
{
    _clipboard = text;
    if (paste)
        _text += text;
    applied();
    Q_EMIT clipboardChanged(text);
}

void PhoneScreen::copyTextField(bool cut)
{
    // Copied before a cut empties the field, since the text is still needed for the clipboard and
    // the signal.
    const QString text = _text;
    if (cut)
        _text.clear();
    applied();
    _clipboard = text;
    Q_EMIT clipboardChanged(text);
}

void PhoneScreen::copyOnPhone(const QString &text)
{
    _clipboard = text;
    // Emitted directly instead of through applied(): this copy is no input from the host and must
    // not advance the sequence in the stamp.
    Q_EMIT changed();
    Q_EMIT clipboardChanged(text);
}

QImage PhoneScreen::render(QSize videoSize) const
{
    QImage image(videoSize, QImage::Format_RGB32);
    image.fill(Qt::black);
    if (!_displayOn)
        return image;
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QSize display = size();
    // From here on all drawing uses display coordinates, whatever the video size.
    p.scale(double(videoSize.width()) / display.width(), double(videoSize.height()) / display.height());
    drawPage(p);
    drawOverlays(p);
    return image;
}

void PhoneScreen::drawPage(QPainter &p) const
{
    const QSize d = size();
    // Sizes hang on the shorter side, so they stay the same when the display rotates.
    const double unit = std::min(d.width(), d.height()) / 20.0; // ~54 px on a 1080 px side
    QFont font;
    font.setPixelSize(int(unit));
    p.setFont(font);
    // Status bar under the frame stamp's rows.
    const QRectF status(0, 0, d.width(), unit * 3);
    p.fillRect(status, QColor(0x30, 0x31, 0x33));
    p.setPen(Qt::white);
    p.drawText(status.adjusted(unit / 2, unit * 1.6, -unit / 2, 0), Qt::AlignLeft,
               QStringLiteral("phonesim  vol %1%2").arg(_volume)
                   .arg(_screenPower ? QString() : QStringLiteral("  [display off]")));
    const QRectF body(0, status.bottom(), d.width(), d.height() - status.bottom());
    switch (_page) {
    case Page::Home: {
        p.fillRect(body, QColor(0x2e, 0x7d, 0x32));
        for (int i = 0; i < 8; ++i) {
            // Two rows of four: columns start at 1, 5.5, 10 and 14.5 units, so the last icon ends
            // at 17.5 of the 20 units in portrait.
            const QRectF icon(unit * (1 + (i % 4) * 4.5), body.top() + unit * (6 + (i / 4) * 5),
                              unit * 3, unit * 3);
            p.setBrush(QColor::fromHsv((i * 45) % 360, 160, 230));
            p.setPen(Qt::NoPen);
            p.drawRoundedRect(icon, unit / 2, unit / 2);
        }
        p.setPen(Qt::white);
        p.drawText(body.adjusted(unit, unit, 0, 0), Qt::AlignLeft, QStringLiteral("Home"));
        break;
    }
    case Page::Notes: {
        p.fillRect(body, QColor(0xfa, 0xfa, 0xfa));
        for (int row = 0; row < 40; ++row) {
            const double y = body.top() + unit * 8 + row * unit * 2 - _scrollOffset;
            // Rows scrolled above 7 units are skipped whole, which keeps them off the text field
            // that ends at 6 units.
            if (y < body.top() + unit * 7 || y > body.bottom())
                continue;
            p.fillRect(QRectF(unit, y, d.width() - 2 * unit, unit * 1.6),
                       (row % 2) ? QColor(0xe3, 0xf2, 0xfd) : QColor(0xbb, 0xde, 0xfb));
            p.setPen(Qt::black);
            p.drawText(QRectF(unit * 1.5, y, d.width(), unit * 1.6), Qt::AlignVCenter,
                       QStringLiteral("row %1").arg(row));
        }
        const QRectF field(unit, body.top() + unit, d.width() - 2 * unit, unit * 5);
        p.setPen(QPen(QColor(0x1e, 0x88, 0xe5), unit / 8));
        p.setBrush(Qt::white);
        p.drawRect(field);
        p.setPen(Qt::black);
        // The appended bar serves as a cursor and is not part of _text.
        p.drawText(field.adjusted(unit / 3, unit / 3, -unit / 3, -unit / 3),
                   Qt::AlignLeft | Qt::TextWrapAnywhere, _text + u'|');
        break;
    }
    case Page::Recents: {
        p.fillRect(body, QColor(0x42, 0x42, 0x42));
        for (int i = 0; i < 3; ++i) {
            p.setBrush(QColor(0x9e, 0x9e, 0x9e));
            p.setPen(Qt::NoPen);
            p.drawRoundedRect(QRectF(unit * 2 + i * unit * 0.5, body.top() + unit * (4 + i * 3),
                                     d.width() - unit * 4, d.height() * 0.5), unit, unit);
        }
        p.setPen(Qt::white);
        p.drawText(body.adjusted(unit, unit, 0, 0), Qt::AlignLeft, QStringLiteral("Recents"));
        break;
    }
    }
}

void PhoneScreen::drawOverlays(QPainter &p) const
{
    const QSize d = size();
    const double unit = std::min(d.width(), d.height()) / 20.0;
    p.setPen(QPen(QColor(0xe5, 0x39, 0x35), unit / 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    auto drawStroke = [&](const std::vector<QPointF> &points) {
        // A finger that is down but has not moved has one point, which gives no line, so it is
        // drawn as a circle.
        if (points.size() == 1) {
            p.drawEllipse(points.front(), unit / 2, unit / 2);
            return;
        }
        QPainterPath path(points.front());
        for (size_t i = 1; i < points.size(); ++i)
            path.lineTo(points[i]);
        p.drawPath(path);
    };
    for (const auto &stroke : _finished)
        drawStroke(stroke);
    // Strokes still in progress go above finished ones; the panel and the volume bar are painted
    // later and cover both.
    for (const auto &[id, stroke] : _strokes)
        drawStroke(stroke);
    if (_panel != Panel::None) {
        const QRectF panel(0, 0, d.width(), d.height() * 0.45);
        p.fillRect(panel, QColor(0x26, 0x32, 0x38));
        p.setPen(Qt::white);
        p.drawText(panel.adjusted(unit, unit * 4, 0, 0), Qt::AlignLeft,
                   _panel == Panel::Notifications ? QStringLiteral("Notifications")
                                                  : QStringLiteral("Quick settings"));
    }
    if (monotonicMs() < _volumeShownUntil) {
        const QRectF bar(d.width() - unit * 3, d.height() * 0.25, unit * 1.5, d.height() * 0.4);
        p.fillRect(bar, QColor(0x21, 0x21, 0x21));
        // Grows from the bottom: volume 7 fills 7/15 of the bar and 15 fills it completely.
        const double level = bar.height() * _volume / 15.0;
        p.fillRect(QRectF(bar.left(), bar.bottom() - level, bar.width(), level), QColor(0x4f, 0xc3, 0xf7));
    }
}

} // namespace vexmira::phonesim
