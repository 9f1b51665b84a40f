// The whole program on its own X server mirrors the simulated phone over TCP. xdotool's
// clicks, drags, wheel steps and keys over the mirrored video must reach the phone's event
// log with the mapped positions, actions, buttons and meta states, and change what the phone
// shows; Control+V puts the desktop clipboard's text into the phone's text field.
#include "support/program_fixture.h"

#include <QFile>
#include <QImage>
#include <QElapsedTimer>
#include <QRegularExpression>

#include <cstdio>

#include <sys/prctl.h>
#include <csignal>

#include <cmath>

using namespace vexmira::test;

namespace {

constexpr int Slow = 60000;
constexpr qint64 NumLockOn = 0x200000;
constexpr qint64 ShiftLeft = 0x41;    // ShiftOn | ShiftLeftOn
constexpr qint64 ControlLeft = 0x3000; // CtrlOn | CtrlLeftOn

// One decoded control message as the phone logged it.
using Control = QJsonObject;

class ControlProgramTest : public ::testing::Test {
protected:
    void SetUp() override { launch(); }

    // Starts the phone and the program (with `storage` added to its local storage and `extra`
    // to its environment), connects the phone and waits for its picture.
    void launch(QJsonObject storage = {}, const QProcessEnvironment &extra = {})
    {
        ASSERT_TRUE(display.ok()) << "no private X server";
        ASSERT_TRUE(events.isValid());
        phone = std::make_unique<Simulator>(QStringList{"--events", eventsPath()});
        ASSERT_FALSE(phone->address().isEmpty()) << phone->startError();
        storage.insert("vexmira:network-devices", QJsonArray{phone->address()});
        storeLocal(display, storage);
        QProcessEnvironment env = mirroringEnvironment(*phone);
        env.insert("VEXMIRA_STATE_FILE", events.filePath("state.json"));
        for (const QString &key : extra.keys())
            env.insert(key, extra.value(key));
        program = std::make_unique<Program>(display, env);
        std::optional<XWindow> shown;
        ASSERT_TRUE(PrivateDisplay::waitFor([&] { return (shown = oneMainWindow(display)).has_value(); }, Slow))
            << program->console().toStdString();
        window = *shown;

        // The seeded address is the only row of the paired-devices card; clicking it connects
        // and opens the device view. The pointer then rests over the video, which focuses it.
        ASSERT_TRUE(PrivateDisplay::waitFor([&] { return panelLists(events.filePath("state.json"), phone->address()); }, Slow))
            << program->console().toStdString();
        click(display, window.geometry.topLeft() + QPoint(180, 212), 1);
        ASSERT_TRUE(PrivateDisplay::waitFor([&] { return readCanvas(); }, Slow))
            << program->console().toStdString();
        // Input is live once the phone reads a hover move where the canvas says: the pointer
        // goes a pixel aside and back until it does.
        int nudge = 0;
        ASSERT_TRUE(PrivateDisplay::waitFor([&] {
            readCanvas();
            return hoverMarker(onVideo(0.5, 0.5) + QPoint(++nudge % 2, 0), 1000);
        }, Slow)) << "no hover on the phone\n" << program->console().toStdString();
        // The phone's notes page is on screen: its status bar is dark.
        ASSERT_TRUE(PrivateDisplay::waitFor([&] {
            const QImage shot = grab();
            return !shot.isNull() && qGreen(shot.pixel(onScreen(QRectF(200, 60, 8, 8)).center())) < 100;
        }, Slow));
    }

    QString eventsPath() const { return events.filePath("events.jsonl"); }

    // The phone's logged events of one kind ("control", "text-field", "device-message").
    QList<QJsonObject> phoneEvents(const QString &kind) const
    {
        QList<QJsonObject> out;
        QFile file(eventsPath());
        if (!file.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QJsonObject e = QJsonDocument::fromJson(line).object();
            if (e.value("event") == kind)
                out << e;
        }
        return out;
    }
    // The control messages of one type the phone read.
    QList<Control> controlsOfType(const QString &type) const
    {
        QList<Control> out;
        for (const Control &c : phoneEvents("control"))
            if (c.value("type") == type)
                out << c;
        return out;
    }
    // What the phone's text field holds now.
    QString phoneTextField() const
    {
        const QList<QJsonObject> changes = phoneEvents("text-field");
        return changes.isEmpty() ? QString() : changes.last().value("text").toString();
    }

    // Where the video sits in the window and the size of the phone's picture, as the state
    // file shows them; whether both are known.
    bool readCanvas()
    {
        const QJsonObject shown = stateModel(events.filePath("state.json"), "window")["video"].toObject();
        const QJsonObject session = stateModel(events.filePath("state.json"), "session");
        canvas = QRectF(shown["x"].toDouble(), shown["y"].toDouble(), shown["width"].toDouble(),
                        shown["height"].toDouble());
        video = QSize(session["width"].toInt(), session["height"].toInt());
        return !canvas.isEmpty() && !video.isEmpty();
    }

    // Every control message the phone decoded so far, in arrival order. Hover moves are left
    // out unless asked for: Qt delivers them whenever the pointer moves by a pixel.
    QList<Control> controls(bool withHover = false) const
    {
        QList<Control> out;
        for (const Control &e : phoneEvents("control")) {
            if (!withHover && e.value("type") == QLatin1String("InjectTouch") && e.value("action").toInt() == 7)
                continue;
            out << e;
        }
        return out;
    }
    // Waits until at least `count` messages came after `from` (a size of controls()), then
    // returns those after `from`, with anything sent right behind them: the pointer (which
    // rests on the video) goes a pixel aside and back as a marker, and the hover back where
    // it was is the last message read.
    QList<Control> after(qsizetype from, qsizetype count, bool withHover = false) const
    {
        PrivateDisplay::waitFor([&] {
            const QList<Control> now = controls(withHover);
            return now.size() >= from + count;
        }, Slow);
        const QPoint at = pointer();
        moveTo(at + QPoint(1, 0));
        EXPECT_TRUE(hoverMarker(at)) << "the phone read no hover behind the messages";
        return controls(withHover).mid(from);
    }
    // Where the pointer is on the screen.
    QPoint pointer() const
    {
        static const QRegularExpression re(QStringLiteral(R"(X=(\d+)\s+Y=(\d+))"));
        const QRegularExpressionMatch m = re.match(display.run("xdotool", {"getmouselocation", "--shell"}));
        return m.hasMatch() ? QPoint(m.captured(1).toInt(), m.captured(2).toInt()) : QPoint();
    }

    // A marker through the pointer: moves it to `p` on the video and waits for the phone to
    // read the hover move there. X delivers the program's input in order and the program sends
    // it on one socket in order: once the marker is read, every earlier key and click has been
    // handled.
    bool hoverMarker(QPoint p, int ms = Slow) const
    {
        const qsizetype from = controls(true).size();
        moveTo(p);
        return PrivateDisplay::waitFor([&] {
            const QList<Control> now = controls(true).mid(from);
            return std::any_of(now.begin(), now.end(), [&](const Control &c) {
                return c.value("type") == QLatin1String("InjectTouch") && c.value("action").toInt() == 7
                       && c.value("pointerX").toInteger() == mapped(p).x()
                       && c.value("pointerY").toInteger() == mapped(p).y();
            });
        }, ms);
    }

    // A screen pixel at the given fractions of the canvas.
    QPoint onVideo(double fx, double fy) const
    {
        const QPointF p = canvas.topLeft() + QPointF(canvas.width() * fx, canvas.height() * fy);
        return window.geometry.topLeft() + QPoint(int(p.x()), int(p.y()));
    }
    // Where the phone should be touched for a screen pixel: the position relative to the
    // canvas as fractions, clamped, times the video size, truncated.
    QPoint mapped(QPoint screen) const
    {
        const QPointF client = screen - window.geometry.topLeft();
        const double fx = std::clamp((client.x() - canvas.left()) / canvas.width(), 0.0, 1.0);
        const double fy = std::clamp((client.y() - canvas.top()) / canvas.height(), 0.0, 1.0);
        return {int(fx * video.width()), int(fy * video.height())};
    }
    // A rectangle of the phone's display (in video pixels) in window pixels.
    QRect onScreen(QRectF videoRect) const
    {
        const double sx = canvas.width() / video.width(), sy = canvas.height() / video.height();
        return QRectF(canvas.left() + videoRect.left() * sx, canvas.top() + videoRect.top() * sy,
                      videoRect.width() * sx, videoRect.height() * sy).toAlignedRect();
    }

    void xdotool(const QStringList &args) const { display.run("xdotool", args); }
    void moveTo(QPoint p) const { xdotool({"mousemove", "--sync", QString::number(p.x()), QString::number(p.y())}); }

    // The program's window as the X server shows it.
    QImage grab() const { return grabWindow(display, window.id); }
    // How many pixels of `region` (window pixels) differ between two grabs.
    static int changedPixels(const QImage &a, const QImage &b, QRect region)
    {
        region &= a.rect() & b.rect();
        int n = 0;
        for (int y = region.top(); y <= region.bottom(); ++y)
            for (int x = region.left(); x <= region.right(); ++x)
                n += a.pixel(x, y) != b.pixel(x, y);
        return n;
    }
    // Waits for the phone's picture in `region` to differ from `before`.
    bool showsChange(const QImage &before, QRect region, int minimum = 20) const
    {
        return PrivateDisplay::waitFor([&] { return changedPixels(before, grab(), region) >= minimum; }, Slow);
    }

    // The text field of the simulated phone's notes page, in video pixels.
    QRectF textField() const
    {
        const double unit = std::min(video.width(), video.height()) / 20.0;
        return {unit, unit * 4, video.width() - unit * 2, unit * 5};
    }
    // The list below it.
    QRectF notesList() const
    {
        const double unit = std::min(video.width(), video.height()) / 20.0;
        return {unit, unit * 11, video.width() - unit * 2, video.height() - unit * 12};
    }

    PrivateDisplay display{false};
    QTemporaryDir events;
    std::unique_ptr<Simulator> phone;
    std::unique_ptr<Program> program;
    XWindow window;
    QRectF canvas;
    QSize video;
};

void expectTouch(const Control &c, int action, QPoint at, qint64 actionButton, qint64 buttons,
                 double pressure, const char *what)
{
    SCOPED_TRACE(what);
    EXPECT_EQ(c.value("type").toString(), "InjectTouch");
    EXPECT_EQ(c.value("action").toInt(), action);
    EXPECT_EQ(c.value("pointerId").toString(), "-2") << "mouse input is the Finger pointer";
    EXPECT_EQ(c.value("pointerX").toInteger(), at.x());
    EXPECT_EQ(c.value("pointerY").toInteger(), at.y());
    EXPECT_EQ(c.value("actionButton").toInteger(), actionButton);
    EXPECT_EQ(c.value("buttons").toInteger(), buttons);
    EXPECT_EQ(c.value("pressure").toDouble(), pressure);
    EXPECT_FALSE(c.value("ignored").toBool()) << "sent for another frame size";
}

void expectKey(const Control &c, int action, qint64 keyCode, qint64 metaState)
{
    EXPECT_EQ(c.value("type").toString(), "InjectKeyCode");
    EXPECT_EQ(c.value("action").toInt(), action) << "key " << keyCode;
    EXPECT_EQ(c.value("keyCode").toInteger(), keyCode);
    EXPECT_EQ(c.value("repeat").toInteger(), 0);
    EXPECT_EQ(c.value("metaState").toInteger(), metaState) << "key " << keyCode;
}

TEST_F(ControlProgramTest, ClicksDragsAndWheelStepsReachThePhoneMapped)
{
    for (const Control &c : controls(true))
        EXPECT_EQ(c.value("screenWidth").toInt(video.width()), video.width());

    // Hovering sends HoverMove with no button and no pressure.
    const QPoint a = onVideo(0.3, 0.55);
    qsizetype mark = controls(true).size();
    moveTo(a);
    QList<Control> got = after(mark, 1, true);
    ASSERT_FALSE(got.isEmpty());
    expectTouch(got.last(), 7, mapped(a), 0, 0, 0, "hover");

    // A left click: Down with the button and half pressure, then Up.
    mark = controls().size();
    xdotool({"click", "1"});
    got = after(mark, 2);
    ASSERT_EQ(got.size(), 2);
    expectTouch(got[0], 0, mapped(a), 1, 1, 0.5, "click down");
    expectTouch(got[1], 1, mapped(a), 1, 0, 0, "click up");

    // A drag draws a stroke on the phone. Moves with the button held are Move (Qt may merge
    // some of the steps), ending where the button is released.
    const QPoint from = onVideo(0.25, 0.45), to = onVideo(0.7, 0.8);
    moveTo(from);
    const QImage beforeDrag = grab();
    mark = controls().size();
    xdotool({"mousedown", "1"});
    QList<QPoint> steps;
    for (int step = 1; step <= 4; ++step) {
        steps << from + QPoint((to.x() - from.x()) * step / 4, (to.y() - from.y()) * step / 4);
        moveTo(steps.last());
    }
    xdotool({"mouseup", "1"});
    got = after(mark, 3);
    ASSERT_GE(got.size(), 3);
    expectTouch(got.first(), 0, mapped(from), 1, 1, 0.5, "drag down");
    for (qsizetype i = 1; i + 1 < got.size(); ++i) {
        const QPoint at(got[i].value("pointerX").toInt(), got[i].value("pointerY").toInt());
        const auto step = std::find_if(steps.begin(), steps.end(), [&](QPoint p) { return mapped(p) == at; });
        ASSERT_NE(step, steps.end()) << "a move to " << at.x() << "," << at.y();
        expectTouch(got[i], 2, mapped(*step), 0, 1, 0.5, "drag move");
    }
    EXPECT_EQ(got[got.size() - 2].value("pointerY").toInt(), mapped(to).y()) << "the last move";
    expectTouch(got.last(), 1, mapped(to), 1, 0, 0, "drag up");
    EXPECT_TRUE(showsChange(beforeDrag, QRect(from, to).normalized().translated(-window.geometry.topLeft())))
        << "the stroke is not on screen";

    // Right and middle buttons: their own action button and button bits; no menu opens.
    const int windowsBefore = visibleWindows(display, ".*").size();
    for (const auto &[xButton, bit] : {std::pair{3, 2}, std::pair{2, 4}}) {
        mark = controls().size();
        xdotool({"click", QString::number(xButton)});
        got = after(mark, 2);
        ASSERT_EQ(got.size(), 2) << "button " << xButton;
        expectTouch(got[0], 0, mapped(to), bit, bit, 0.5, "other button down");
        expectTouch(got[1], 1, mapped(to), bit, 0, 0, "other button up");
    }
    // One wheel step down: two identical scroll messages of -1 at the pointer; the phone's
    // list scrolls. One step up: two of +1 (0x7FFF, which the phone reads as 1). The move
    // there is the marker behind the clicks: a menu they opened would be up by then.
    const QPoint wheelAt = onVideo(0.5, 0.6);
    ASSERT_TRUE(hoverMarker(wheelAt));
    EXPECT_EQ(visibleWindows(display, ".*").size(), windowsBefore) << "a context menu opened";
    const QImage beforeWheel = grab();
    for (const auto &[xButton, amount] : {std::pair{5, -1.0}, std::pair{5, -1.0}, std::pair{4, 1.0}}) {
        mark = controls().size();
        xdotool({"click", QString::number(xButton)});
        got = after(mark, 2);
        ASSERT_EQ(got.size(), 2) << "wheel button " << xButton;
        for (const Control &c : got) {
            EXPECT_EQ(c.value("type").toString(), "InjectScroll");
            EXPECT_EQ(c.value("pointerX").toInteger(), mapped(wheelAt).x());
            EXPECT_EQ(c.value("pointerY").toInteger(), mapped(wheelAt).y());
            EXPECT_EQ(c.value("scrollX").toDouble(), 0);
            EXPECT_EQ(c.value("scrollY").toDouble(), amount);
            EXPECT_EQ(c.value("buttons").toInteger(), 0);
            EXPECT_EQ(c.value("screenWidth").toInt(), video.width());
            EXPECT_EQ(c.value("screenHeight").toInt(), video.height());
        }
        got[0].remove("time");
        got[1].remove("time");
        EXPECT_EQ(got[0], got[1]);
    }
    EXPECT_TRUE(showsChange(beforeWheel, onScreen(notesList()), 500)) << "the list did not scroll";
}

TEST_F(ControlProgramTest, TypedKeysCarryTheirMetaStateAndControlVPastesTheClipboard)
{
    moveTo(onVideo(0.5, 0.5));
    const QImage before = grab();
    qsizetype mark = controls().size();
    xdotool({"type", "--delay", "50", "hi"});
    QList<Control> got = after(mark, 4);
    ASSERT_EQ(got.size(), 4);
    expectKey(got[0], 0, 36, NumLockOn);
    expectKey(got[1], 1, 36, NumLockOn);
    expectKey(got[2], 0, 37, NumLockOn);
    expectKey(got[3], 1, 37, NumLockOn);
    EXPECT_TRUE(showsChange(before, onScreen(textField()))) << "the typed text is not on screen";

    // Shift+A: the Shift key's own Down already carries its bits, its Up no longer does.
    mark = controls().size();
    xdotool({"keydown", "shift", "keydown", "a", "keyup", "a", "keyup", "shift"});
    got = after(mark, 4);
    ASSERT_EQ(got.size(), 4);
    expectKey(got[0], 0, 59, NumLockOn | ShiftLeft);
    expectKey(got[1], 0, 29, NumLockOn | ShiftLeft);
    expectKey(got[2], 1, 29, NumLockOn | ShiftLeft);
    expectKey(got[3], 1, 59, NumLockOn);

    // Num Lock starts on: pressing it turns it off, for its own Down and later keys.
    mark = controls().size();
    xdotool({"key", "Num_Lock", "b", "Num_Lock"});
    got = after(mark, 6);
    ASSERT_EQ(got.size(), 6);
    expectKey(got[0], 0, 143, 0);
    expectKey(got[2], 0, 30, 0);
    expectKey(got[4], 0, 143, NumLockOn);

    // Control+V: Control goes down, the clipboard's text is set and pasted on the phone with
    // sequence 0 (its trailing line break cleaned off), V's Up follows, V's Down is never sent.
    QProcess owner;
    owner.setProcessEnvironment(display.environment());
    owner.start(QStringLiteral(VEXMIRA_CLIPBOARD_OWNER), {"pasted from the desktop\n"});
    ASSERT_TRUE(PrivateDisplay::waitFor([&] { return owner.readAllStandardOutput().contains("ready"); }, Slow));
    const QImage beforePaste = grab();
    mark = controls().size();
    xdotool({"keydown", "ctrl", "keydown", "v", "keyup", "v", "keyup", "ctrl"});
    got = after(mark, 4);
    owner.kill();
    owner.waitForFinished();
    ASSERT_EQ(got.size(), 4);
    expectKey(got.first(), 0, 113, NumLockOn | ControlLeft);
    expectKey(got.last(), 1, 113, NumLockOn);
    const Control paste = got[1].value("type") == QLatin1String("SetClipboard") ? got[1] : got[2];
    const Control vUp = got[1].value("type") == QLatin1String("SetClipboard") ? got[2] : got[1];
    EXPECT_EQ(paste.value("type").toString(), "SetClipboard");
    EXPECT_EQ(paste.value("sequence").toString(), "0");
    EXPECT_TRUE(paste.value("paste").toBool());
    EXPECT_EQ(paste.value("text").toString(), "pasted from the desktop");
    expectKey(vUp, 1, 50, NumLockOn | ControlLeft);
    EXPECT_TRUE(showsChange(beforePaste, onScreen(textField()), 100)) << "the paste is not on screen";
    EXPECT_TRUE(PrivateDisplay::waitFor([&] { return phoneTextField().contains("pasted from the desktop"); }, 10000))
        << phoneTextField().toStdString() << "\n" << program->console().right(2000).toStdString();
}

// A helper process that owns the X clipboard with a text, or (with "--watch") counts the
// clipboard's owners.
class ClipboardHelper {
public:
    ClipboardHelper(const PrivateDisplay &display, const QString &argument)
    {
        _process.setProcessEnvironment(display.environment());
        _process.start(QStringLiteral(VEXMIRA_CLIPBOARD_OWNER), {argument});
    }
    ~ClipboardHelper()
    {
        _process.kill();
        _process.waitForFinished();
    }
    QString output()
    {
        _out += QString::fromUtf8(_process.readAllStandardOutput());
        return _out;
    }
    bool waitFor(const QString &line) { return PrivateDisplay::waitFor([&] { return output().contains(line + '\n'); }, Slow); }
    // The watcher's count of the clipboard's owners so far; -1 when it did not answer.
    int ownerCount()
    {
        static const QRegularExpression re(QStringLiteral("count (\\d+)\n"));
        const qsizetype from = output().size();
        _process.write("count\n");
        QRegularExpressionMatch m;
        if (!PrivateDisplay::waitFor([&] { return (m = re.match(output(), from)).hasMatch(); }, Slow))
            return -1;
        return m.captured(1).toInt();
    }

private:
    QProcess _process;
    QString _out;
};

// The program with the phone's clipboard synchronised (the settings switch stored on).
class ClipboardProgramTest : public ControlProgramTest {
protected:
    void SetUp() override { launch({{"vexmira:clipboard-sync", "true"}}); }

    QString desktopClipboard() const { return display.run("xclip", {"-o", "-selection", "clipboard"}); }
    // Waits until the X clipboard holds `text`; how long that took from `since`, or -1.
    qint64 waitForDesktopClipboard(const QString &text, const QElapsedTimer &since) const
    {
        if (!PrivateDisplay::waitFor([&] { return desktopClipboard() == text; }, Slow))
            return -1;
        return since.elapsed();
    }
};

// The phone's clipboard reaches the X clipboard; what the desktop pasted comes back from the
// phone but is not taken again (the clipboard gets no new owner), and the phone's texts never
// go back to it as a set; Control+C and Control+X copy and cut on the phone.
TEST_F(ClipboardProgramTest, ThePhonesClipboardReachesTheDesktopWithoutEchoes)
{
    moveTo(onVideo(0.5, 0.5));
    const QString copied = QStringLiteral("复制自手机 copied on the phone");
    QElapsedTimer clock;
    clock.start();
    phone->command("clipboard " + copied);
    const qint64 latency = waitForDesktopClipboard(copied, clock);
    ASSERT_GE(latency, 0) << "the X clipboard holds: " << desktopClipboard().toStdString();
    std::printf("phone clipboard on the desktop after %lld ms (xclip polled)\n", latency);
    RecordProperty("clipboard_latency_ms", int(latency));

    // The desktop pastes; the phone reports its clipboard's change back.
    ClipboardHelper watcher(display, "--watch");
    ASSERT_TRUE(watcher.waitFor("ready"));
    ClipboardHelper owner(display, "pasted from the desktop");
    ASSERT_TRUE(owner.waitFor("ready"));
    ASSERT_TRUE(watcher.waitFor("changed 1"));
    xdotool({"keydown", "ctrl", "keydown", "v", "keyup", "v", "keyup", "ctrl"});
    ASSERT_TRUE(PrivateDisplay::waitFor([&] {
        const QList<QJsonObject> reports = phoneEvents("device-message");
        return !reports.isEmpty() && reports.last().value("text") == QLatin1String("pasted from the desktop");
    }, Slow)) << "the phone did not report the paste";
    // The phone copies again: the clipboard's next owner is the program with that text, so
    // it did not take the echo in between (that would have been an owner of its own).
    clock.restart();
    phone->command("clipboard after the echo");
    ASSERT_GE(waitForDesktopClipboard("after the echo", clock), 0);
    EXPECT_EQ(watcher.ownerCount(), 2) << "the program took the pasted text back";
    EXPECT_EQ(phoneTextField(), "pasted from the desktop");

    // Control+X: the phone cuts its text field and answers with it; Control+C copies.
    xdotool({"keydown", "ctrl", "keydown", "x", "keyup", "x", "keyup", "ctrl"});
    ASSERT_GE(waitForDesktopClipboard("pasted from the desktop", clock), 0);
    EXPECT_TRUE(PrivateDisplay::waitFor([&] { return phoneTextField().isEmpty(); }, Slow)) << "not cut";
    xdotool({"type", "--delay", "50", "abc"});
    ASSERT_TRUE(PrivateDisplay::waitFor([&] { return phoneTextField() == "abc"; }, Slow));
    xdotool({"keydown", "ctrl", "keydown", "c", "keyup", "c", "keyup", "ctrl"});
    ASSERT_GE(waitForDesktopClipboard("abc", clock), 0);
    EXPECT_EQ(phoneTextField(), "abc");
    QStringList copyKeys;
    for (const Control &c : controlsOfType("GetClipboard"))
        copyKeys << QString::number(c.value("copyKey").toInt());
    EXPECT_EQ(copyKeys, (QStringList{"2", "1"}));

    // Nothing the phone copied went back to it: the one set is the desktop's paste.
    const QList<Control> sets = controlsOfType("SetClipboard");
    ASSERT_EQ(sets.size(), 1);
    EXPECT_EQ(sets[0].value("text").toString(), "pasted from the desktop");
}

// The program under the desktop's input method, on the private display and a session bus of
// its own, with its own configuration in the display's home:
// - fcitx5 with its pinyin engine (keyboard-us and pinyin; pinyin the one Control+Space
//   switches to), driven with fcitx5-remote;
// - IBus with libpinyin (no panel, its configuration in memory), driven with `ibus engine`.
class InputMethodProgramTest : public ControlProgramTest, public testing::WithParamInterface<std::string> {
protected:
    bool isIbus() const { return GetParam() == "IBus"; }

    void SetUp() override
    {
        ASSERT_TRUE(display.ok()) << "no private X server";
        QProcessEnvironment env = display.environment();
        bus.setProcessEnvironment(env);
        bus.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
        bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        QString address;
        ASSERT_TRUE(PrivateDisplay::waitFor([&] {
            address += QString::fromUtf8(bus.readAllStandardOutput());
            return address.contains('\n');
        }, Slow)) << "no session bus";
        imEnvironment.insert("DBUS_SESSION_BUS_ADDRESS", address.trimmed());
        env.insert("DBUS_SESSION_BUS_ADDRESS", address.trimmed());
        daemon.setProcessEnvironment(env);
        daemon.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
        daemon.setProcessChannelMode(QProcess::MergedChannels);

        if (isIbus()) {
            daemon.start("ibus-daemon", {"--replace", "--panel=disable", "--emoji-extension=disable", "--xim=false",
                                         "--config=/usr/libexec/ibus-memconf"});
            QString ibusAddress;
            ASSERT_TRUE(PrivateDisplay::waitFor([&] {
                ibusAddress = tool("ibus", {"address"});
                return ibusAddress.startsWith("unix:") && !tool("ibus", {"list-engine"}).isEmpty();
            }, Slow)) << "ibus-daemon did not come up: " << daemon.readAll().toStdString();
            imEnvironment.insert("IBUS_ADDRESS", ibusAddress);
            imEnvironment.insert("QT_IM_MODULE", "ibus");
        } else {
            const QString config = display.homePath() + "/config/fcitx5";
            ASSERT_TRUE(QDir().mkpath(config));
            writeFile(config + "/profile",
                      "[Groups/0]\nName=Default\nDefault Layout=us\nDefaultIM=pinyin\n\n"
                      "[Groups/0/Items/0]\nName=keyboard-us\nLayout=\n\n"
                      "[Groups/0/Items/1]\nName=pinyin\nLayout=\n\n[GroupOrder]\n0=Default\n");
            writeFile(config + "/config", "[Hotkey/TriggerKeys]\n0=Control+space\n");
            // Only what typing pinyin needs: no cloud lookups, no clipboard history, no panels.
            daemon.start("fcitx5", {"--disable=all", "--enable=xcb,dbus,dbusfrontend,keyboard,pinyin,punctuation"});
            ASSERT_TRUE(PrivateDisplay::waitFor([&] { return !tool("fcitx5-remote", {}).isEmpty(); }, Slow))
                << "fcitx5 did not come up: " << daemon.readAll().toStdString();
            imEnvironment.insert("QT_IM_MODULE", "fcitx");
        }
        launch({}, imEnvironment);
    }
    void TearDown() override
    {
        program.reset();
        for (QProcess *p : {&daemon, &bus}) {
            p->terminate();
            if (!p->waitForFinished(10000))
                p->kill();
            p->waitForFinished();
        }
    }

    // Pinyin on, once the video's input context is there.
    void switchToPinyin()
    {
        if (isIbus()) {
            ASSERT_TRUE(PrivateDisplay::waitFor([&] {
                tool("ibus", {"engine", "libpinyin"});
                return tool("ibus", {"engine"}) == "libpinyin";
            }, Slow)) << "libpinyin did not become the engine: " << daemon.readAll().toStdString();
            return;
        }
        ASSERT_TRUE(PrivateDisplay::waitFor([&] {
            const QString state = tool("fcitx5-remote", {});
            return state == "1" || state == "2";
        }, Slow)) << "the video has no input context";
        tool("fcitx5-remote", {"-s", "pinyin"});
        ASSERT_TRUE(PrivateDisplay::waitFor([&] { return tool("fcitx5-remote", {"-n"}) == "pinyin"; }, Slow))
            << "pinyin did not become active: " << tool("fcitx5-remote", {"-n"}).toStdString();
    }
    // Back to the plain keyboard, which takes no keys.
    void switchToKeyboard()
    {
        if (isIbus()) {
            ASSERT_TRUE(PrivateDisplay::waitFor([&] {
                tool("ibus", {"engine", "xkb:us::eng"});
                return tool("ibus", {"engine"}) == "xkb:us::eng";
            }, Slow));
            return;
        }
        tool("fcitx5-remote", {"-c"});
        ASSERT_TRUE(PrivateDisplay::waitFor([&] { return tool("fcitx5-remote", {"-n"}) == "keyboard-us"; }, Slow));
    }

    // A command-line tool's answer on this display's bus; empty when it failed.
    QString tool(const QString &name, const QStringList &args) const
    {
        QProcess p;
        QProcessEnvironment env = display.environment();
        env.insert(imEnvironment);
        p.setProcessEnvironment(env);
        p.start(name, args);
        p.waitForFinished(20000);
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0
                   ? QString::fromUtf8(p.readAllStandardOutput()).trimmed() : QString();
    }
    static void writeFile(const QString &path, const QByteArray &text)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    QProcess bus;
    QProcess daemon; // the input method's
    QProcessEnvironment imEnvironment;
};

// Pinyin typed over the video reaches the phone's text field as the characters chosen: the
// letters compose on the desktop and never go to the phone as keys; the commit goes through
// the phone's clipboard with paste, since text injection carries ASCII only. ("nihao" picks
// 你好 first in each engine's own dictionary, and the fresh profile has no history to change
// that.)
TEST_P(InputMethodProgramTest, PinyinTypedOverTheVideoReachesThePhoneAsItsCharacters)
{
    // A tap into the phone's text field, as a user would start; its touches are through
    // before anything is typed.
    const qsizetype beforeTap = controls().size();
    click(display, window.geometry.topLeft() + onScreen(textField()).center(), 1);
    ASSERT_TRUE(PrivateDisplay::waitFor([&] {
        const QList<Control> tap = controls().mid(beforeTap);
        return !tap.isEmpty() && tap.last().value("type") == QLatin1String("InjectTouch")
               && tap.last().value("action").toInt() == 1;
    }, Slow));
    ASSERT_NO_FATAL_FAILURE(switchToPinyin());

    const qsizetype mark = controls().size();
    xdotool({"type", "--delay", "80", "nihao"});
    xdotool({"key", "space"});
    ASSERT_TRUE(PrivateDisplay::waitFor([&] { return phoneTextField() == QStringLiteral("你好"); }, Slow))
        << "the phone's field holds: " << phoneTextField().toStdString() << "\n"
        << program->console().right(2000).toStdString();
    const QList<Control> sent = controls().mid(mark);
    ASSERT_EQ(sent.size(), 1) << "keys reached the phone besides the commit: "
                              << QJsonDocument(QJsonArray::fromVariantList(QVariantList(sent.begin(), sent.end()))).toJson().toStdString();
    EXPECT_EQ(sent[0].value("type").toString(), "SetClipboard");
    EXPECT_EQ(sent[0].value("text").toString(), QStringLiteral("你好"));
    EXPECT_TRUE(sent[0].value("paste").toBool());

    // Letters the engine does not take (it is switched off) go as keys again.
    ASSERT_NO_FATAL_FAILURE(switchToKeyboard());
    xdotool({"type", "--delay", "80", "ok"});
    ASSERT_TRUE(PrivateDisplay::waitFor([&] { return phoneTextField() == QStringLiteral("你好ok"); }, Slow));
    EXPECT_TRUE(PrivateDisplay::waitFor([&] { return controlsOfType("InjectKeyCode").size() == 4; }, Slow))
        << "o and k, down and up; got " << controlsOfType("InjectKeyCode").size();
}

INSTANTIATE_TEST_SUITE_P(DesktopInputMethods, InputMethodProgramTest, testing::Values("fcitx5", "IBus"),
                         [](const testing::TestParamInfo<std::string> &info) { return info.param; });

// A key released after the pointer left the video stays down on the phone: its Up is not
// sent, and later keys over the video still carry it until it is pressed and released there.
TEST_F(ControlProgramTest, ShiftReleasedAwayFromTheVideoStaysHeld)
{
    moveTo(onVideo(0.5, 0.5));
    qsizetype mark = controls().size();
    xdotool({"keydown", "shift"});
    QList<Control> got = after(mark, 1);
    ASSERT_EQ(got.size(), 1);
    expectKey(got[0], 0, 59, NumLockOn | ShiftLeft);

    moveTo(window.geometry.topLeft() + QPoint(window.geometry.width() / 3, 20)); // the title bar
    mark = controls().size();
    xdotool({"keyup", "shift"});
    // Back onto the video: the hover there is the marker behind the release.
    ASSERT_TRUE(hoverMarker(onVideo(0.5, 0.5)));
    EXPECT_EQ(controls().mid(mark).size(), 0) << "a key went out while the pointer was away";

    mark = controls().size();
    xdotool({"key", "a"});
    got = after(mark, 2);
    ASSERT_EQ(got.size(), 2);
    expectKey(got[0], 0, 29, NumLockOn | ShiftLeft);
    expectKey(got[1], 1, 29, NumLockOn | ShiftLeft);
}

} // namespace
