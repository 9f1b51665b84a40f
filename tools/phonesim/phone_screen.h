#pragma once
// The simulated phone's display: a few screens that react visibly to every kind of input.

#include <QImage>
#include <QObject>
#include <QPointF>
#include <QSize>
#include <QString>

#include <map>
#include <vector>

namespace vexmira::phonesim {

// What the phone shows and how input changes it. Coordinates of touches and scrolls are
// given in the sender's frame (x, y inside screenWidth x screenHeight) and mapped to the
// display. Every applied input increments inputSequence(), which frames carry in their
// stamp so a host can tell when its input became visible. Main thread only.
class PhoneScreen : public QObject {
    Q_OBJECT
public:
    enum class Page { Home, Notes, Recents };
    enum class Panel { None, Notifications, Settings };

    explicit PhoneScreen(QSize portraitSize, QObject *parent = nullptr);

    // Current display size: the portrait size, sides swapped while turned sideways.
    QSize size() const;
    int rotation() const { return _rotation; }     // quarter turns, 0..3
    bool displayOn() const { return _displayOn; }  // the power key toggles it
    bool screenPowerOn() const { return _screenPower; } // mirroring's "screen off" switch
    Page page() const { return _page; }
    Panel panel() const { return _panel; }
    const QString &text() const { return _text; }
    const QString &clipboard() const { return _clipboard; }
    int volume() const { return _volume; }
    double scrollOffset() const { return _scrollOffset; }
    quint32 inputSequence() const { return _inputSequence; }
    int touchCount() const { return _touchCount; }

    // Android key code for a name as `input keyevent` takes it ("POWER", "KEYCODE_HOME",
    // "26"); -1 when unknown.
    static int keyCodeFromName(const QString &name);

    // Input as the mirroring server injects it.
    void key(int action, int keyCode, quint32 metaState);
    void typeText(const QString &text);
    // `action`: Android motion action (0 down, 1 up, 2 move, ...); `position` lies in a
    // frame of size `frame` that shows the whole display.
    void touch(int action, qint64 pointerId, QPointF position, QSize frame, double pressure);
    void scroll(QPointF position, QSize frame, double dx, double dy);
    void backOrScreenOn(int action);
    void setPanel(Panel panel);
    void setScreenPowerMode(int mode);
    void rotate();
    // The host set the clipboard; `paste` also inserts it into the text field. Like any change
    // of the clipboard it is announced by clipboardChanged().
    void setClipboardFromHost(const QString &text, bool paste);
    // Something on the phone copied text: clipboardChanged() tells the servers.
    void copyOnPhone(const QString &text);
    // The copy or cut key in the text field: the field has no selection, so the whole field
    // is copied (and, for cut, emptied).
    void copyTextField(bool cut);
    // A key press from `input keyevent` (POWER toggles the display).
    void pressKey(int keyCode, bool longPress);

    // The picture at `videoSize` (the display scaled to it), without the frame stamp.
    QImage render(QSize videoSize) const;

Q_SIGNALS:
    // Something visible changed.
    void changed();
    void sizeChanged(QSize size);
    void clipboardChanged(const QString &text);

private:
    void applied();
    void applyKeyDown(int keyCode, quint32 metaState);
    void drawPage(class QPainter &p) const;
    void drawOverlays(QPainter &p) const;

    QSize _portrait;
    int _rotation = 0;
    bool _displayOn = true;
    bool _screenPower = true;
    Page _page = Page::Notes;
    Page _previousPage = Page::Home;
    Panel _panel = Panel::None;
    QString _text;
    QString _clipboard;
    int _volume = 7;
    qint64 _volumeShownUntil = 0;   // ms, CLOCK_MONOTONIC
    double _scrollOffset = 0;
    quint32 _inputSequence = 0;
    int _touchCount = 0;
    QString _lastKey;
    std::map<qint64, std::vector<QPointF>> _strokes; // pointer id -> points (display coords)
    std::vector<std::vector<QPointF>> _finished;      // finished strokes, newest last
};

} // namespace vexmira::phonesim
