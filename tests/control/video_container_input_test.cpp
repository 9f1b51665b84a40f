#include "control/clipboard_sync.h"
#include "control/control_message.h"
#include "control/paste_text.h"
#include "control/video_container_input.h"
#include "fake_input_session.h"
#include "support/run_task.h"

#include "core/local_storage.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace vexmira::control;
using vexmira::control::test::FakeInputSession;
using Type = PointerEventData::Type;

namespace {

QByteArray hex(const char *spaced)
{
    return QByteArray::fromHex(QByteArray(spaced).replace(' ', ""));
}

// A touch message as the rules should build it for the fake session (video 1080x1920).
QByteArray touch(MotionAction action, int64_t id, double x, double y, double pressure,
                 uint32_t actionButton, uint32_t buttons)
{
    TouchMessage m{action, id, x, y, 1080, 1920, pressure, actionButton, buttons};
    return encodeInjectTouch(m);
}

QByteArray scroll(double x, double y, double scrollX, double scrollY)
{
    return encodeInjectScroll(ScrollMessage{x, y, 1080, 1920, scrollX, scrollY, 0});
}

PointerEventData mouse(double x, double y, Qt::MouseButton changed, Qt::MouseButtons held)
{
    return PointerEventData::mouse({x, y}, changed, held);
}

class VideoContainerInputTest : public testing::Test {
protected:
    void SetUp() override { makeLive(); }

    void makeLive()
    {
        input.mouseEnter();
        input.sessionStartReturned();
        ASSERT_TRUE(vexmira::test::spinUntil([&] { return input.runningFlag(); }));
        ASSERT_TRUE(input.isInputLive());
    }
    QList<QByteArray> &written() { return session.socket->written; }

    FakeInputSession session;
    VideoContainerInput input{session};
};

TEST_F(VideoContainerInputTest, MouseClickDragAndHover)
{
    // The canvas is at (100, 50), half size: client (150.35, 150.1) is video (100.7, 200.2).
    EXPECT_TRUE(input.pointerDown(mouse(150.35, 150.1, Qt::LeftButton, Qt::LeftButton)));
    EXPECT_TRUE(input.pointerMove(mouse(160, 160, Qt::NoButton, Qt::LeftButton)));
    EXPECT_TRUE(input.pointerUp(mouse(170, 170, Qt::LeftButton, Qt::NoButton)));
    EXPECT_TRUE(input.pointerMove(mouse(180, 180, Qt::NoButton, Qt::NoButton)));
    EXPECT_EQ(written(),
              (QList<QByteArray>{
                  hex("02 00 FF FF FF FF FF FF FF FE 00 00 00 64 00 00 00 C8 04 38 07 80 80 00 "
                      "00 00 00 01 00 00 00 01"),
                  touch(MotionAction::Move, -2, 120, 220, 0.5, 0, 1),
                  touch(MotionAction::Up, -2, 140, 240, 0, 1, 0),
                  touch(MotionAction::HoverMove, -2, 160, 260, 0, 0, 0)}));
}

TEST_F(VideoContainerInputTest, EdgesCountAsOnTheVideo)
{
    struct {
        QPointF client;
        bool onVideo;
        QPointF device;
    } cases[] = {
        {{100, 50}, true, {0, 0}},
        {{640, 1010}, true, {1080, 1920}}, // one past the last pixel
        {{99.5, 60}, false, {}},
        {{640.5, 60}, false, {}},
        {{120, 1010.01}, false, {}},
    };
    for (const auto &c : cases) {
        written().clear();
        EXPECT_EQ(input.pointerDown(PointerEventData::mouse(c.client, Qt::LeftButton, Qt::LeftButton)),
                  c.onVideo);
        if (c.onVideo)
            EXPECT_EQ(written(), QList<QByteArray>{touch(MotionAction::Down, -2, c.device.x(),
                                                         c.device.y(), 0.5, 1, 1)});
        else
            EXPECT_TRUE(written().isEmpty());
    }
}

TEST_F(VideoContainerInputTest, LeavingTheCanvasStopsTheDrag)
{
    input.pointerDown(mouse(200, 200, Qt::LeftButton, Qt::LeftButton));
    EXPECT_FALSE(input.pointerMove(mouse(700, 200, Qt::NoButton, Qt::LeftButton)));
    EXPECT_FALSE(input.pointerUp(mouse(700, 200, Qt::LeftButton, Qt::NoButton)));
    EXPECT_EQ(written().size(), 1) << "no Move and no Up outside the video";
}

TEST_F(VideoContainerInputTest, CancelSendsUpAndLeaveSendsHoverExitThenUp)
{
    EXPECT_TRUE(input.pointerCancel(mouse(150, 100, Qt::LeftButton, Qt::NoButton)));
    EXPECT_TRUE(input.pointerLeave(mouse(640, 100, Qt::NoButton, Qt::NoButton)));
    EXPECT_EQ(written(), (QList<QByteArray>{touch(MotionAction::Up, -2, 100, 100, 0, 1, 0),
                                            touch(MotionAction::HoverExit, -2, 1080, 100, 0, 0, 0),
                                            touch(MotionAction::Up, -2, 1080, 100, 0, 0, 0)}));
}

TEST_F(VideoContainerInputTest, RightButtonAndTheContextMenu)
{
    EXPECT_TRUE(input.pointerDown(mouse(150, 100, Qt::RightButton, Qt::RightButton)));
    EXPECT_TRUE(input.contextMenu({150, 100}));
    EXPECT_FALSE(input.contextMenu({50, 100})) << "outside the video the menu is left alone";
    EXPECT_EQ(written(), QList<QByteArray>{touch(MotionAction::Down, -2, 100, 100, 0.5, 2, 2)});
}

TEST_F(VideoContainerInputTest, ButtonTableMapsEveryButton)
{
    struct {
        Qt::MouseButton button;
        int index;
        uint32_t actionButton;
        uint32_t bits;
    } cases[] = {{Qt::LeftButton, 0, 1, 1},    {Qt::MiddleButton, 1, 4, 4},
                 {Qt::RightButton, 2, 2, 2},   {Qt::BackButton, 3, 8, 8},
                 {Qt::ForwardButton, 4, 16, 16}, {Qt::NoButton, -1, 0, 0},
                 {Qt::TaskButton, -1, 0, 0}};
    for (const auto &c : cases) {
        EXPECT_EQ(PointerEventData::buttonIndex(c.button), c.index);
        EXPECT_EQ(PointerEventData::actionButtonFor(c.index), c.actionButton);
        EXPECT_EQ(PointerEventData::buttonBits(c.button), c.bits);
    }
    EXPECT_EQ(PointerEventData::buttonBits(Qt::LeftButton | Qt::RightButton | Qt::MiddleButton), 7u);
}

TEST_F(VideoContainerInputTest, PenHoverThenFingerDown)
{
    const auto pen = PointerEventData::point(Type::Pen, 7, {150, 100}, 0, Qt::NoButton, Qt::NoButton);
    const auto finger =
        PointerEventData::point(Type::Touch, 3, {200, 150}, 0.8, Qt::LeftButton, Qt::LeftButton);
    input.pointerMove(pen);
    written().clear();
    input.pointerDown(finger);
    EXPECT_EQ(written(), (QList<QByteArray>{touch(MotionAction::Up, 7, 100, 100, 0, 0, 0),
                                            touch(MotionAction::Down, 3, 200, 200, 0.8, 1, 1)}));
}

TEST_F(VideoContainerInputTest, TouchWithoutPressureSensingUsesHalfWhileInContact)
{
    const auto down = PointerEventData::point(Type::Touch, 5, {150, 100}, -1, Qt::LeftButton, Qt::LeftButton);
    const auto up = PointerEventData::point(Type::Touch, 5, {150, 100}, -1, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(down.pressure, 0.5);
    EXPECT_EQ(up.pressure, 0);
}

TEST_F(VideoContainerInputTest, WheelSendsTwoIdenticalScrollMessages)
{
    struct {
        double deltaY;
        double expected;
        const char *bytes;
    } cases[] = {{100, -1, "80 00"}, {-50, 0.5, "40 00"}, {300, -1, "80 00"}};
    for (const auto &c : cases) {
        written().clear();
        EXPECT_TRUE(input.wheel({150, 100}, {0, c.deltaY}));
        const QByteArray one = scroll(100, 100, 0, c.expected);
        EXPECT_EQ(written(), (QList<QByteArray>{one, one})) << c.deltaY;
        EXPECT_EQ(one.mid(15, 2), hex(c.bytes));
    }
    EXPECT_FALSE(input.wheel({10, 10}, {0, 100})) << "off the video the page may scroll";
}

TEST(WheelDelta, OneNotchIsOneHundredPixels)
{
    EXPECT_EQ(VideoContainerInput::wheelDeltaFromAngleDelta({0, -120}), QPointF(0, 100));
    EXPECT_EQ(VideoContainerInput::wheelDeltaFromAngleDelta({0, 60}), QPointF(0, -50));
    EXPECT_EQ(VideoContainerInput::wheelDeltaFromAngleDelta({120, 0}), QPointF(-100, 0));
}

// Input is live only when all five conditions hold; otherwise events are left alone.
TEST(VideoContainerInputLive, EveryConditionIsNeeded)
{
    enum Missing { None, ServerClient, Canvas, Focus, Started, Running };
    for (Missing missing : {None, ServerClient, Canvas, Focus, Started, Running}) {
        FakeInputSession session;
        VideoContainerInput input(session);
        session.serverClient = missing != ServerClient;
        session.canvas = missing != Canvas;
        session.running = missing != Running;
        if (missing != Focus)
            input.focusIn();
        if (missing != Started)
            input.sessionStartReturned();
        vexmira::test::spinUntil([&] { return input.runningFlag(); }, std::chrono::milliseconds(missing == Running || missing == Started ? 350 : 5000));
        const bool live = missing == None;
        EXPECT_EQ(input.isInputLive(), live) << missing;
        EXPECT_EQ(input.pointerDown(mouse(150, 100, Qt::LeftButton, Qt::LeftButton)), live);
        EXPECT_EQ(input.wheel({150, 100}, {0, 100}), live);
        EXPECT_EQ(input.key({true, "KeyA"}), live);
        EXPECT_EQ(session.socket->written.size(), live ? 4 : 0) << missing;
    }
}

TEST(VideoContainerInputLive, RunningIsSeenByThePollAndFocusFollowsHover)
{
    FakeInputSession session;
    session.running = false;
    VideoContainerInput input(session);
    int focusRequests = 0;
    QObject::connect(&input, &VideoContainerInput::focusRequested, [&] { ++focusRequests; });
    input.mouseEnter();
    EXPECT_EQ(focusRequests, 1) << "hovering focuses even before input is live";
    EXPECT_TRUE(input.focusFlag());
    input.sessionStartReturned();
    EXPECT_FALSE(input.runningFlag());
    session.running = true; // the session came up later
    EXPECT_TRUE(vexmira::test::spinUntil([&] { return input.runningFlag(); }));
    EXPECT_TRUE(input.isInputLive());
    input.mouseLeave();
    EXPECT_FALSE(input.isInputLive());
    input.focusIn();
    EXPECT_TRUE(input.isInputLive());
    input.focusOut();
    EXPECT_FALSE(input.isInputLive());
}

using namespace MetaState;

QByteArray key(KeyAction action, uint32_t code, uint32_t meta)
{
    return encodeInjectKeyCode(action, code, 0, meta);
}

TEST_F(VideoContainerInputTest, ControlVPastesTheCleanedClipboardInsteadOfV)
{
    input.setClipboardReader([] { return QStringLiteral("abc\r\n"); });
    EXPECT_TRUE(input.key({true, "ControlLeft", true}));
    EXPECT_TRUE(input.key({true, "KeyV", true}));
    EXPECT_TRUE(input.key({false, "KeyV", true}));
    EXPECT_TRUE(input.key({false, "ControlLeft", false}));
    EXPECT_TRUE(input.key({true, "MetaLeft", false, true}));
    EXPECT_TRUE(input.key({true, "KeyV", false, true}));
    const uint32_t ctrl = CtrlOn | CtrlLeftOn | NumLockOn;
    const QByteArray pasteAbc = hex("09 00 00 00 00 00 00 00 00 01 00 00 00 03 61 62 63");
    EXPECT_EQ(written(), (QList<QByteArray>{key(KeyAction::Down, 113, ctrl), pasteAbc,
                                            key(KeyAction::Up, 50, ctrl),
                                            key(KeyAction::Up, 113, NumLockOn),
                                            key(KeyAction::Down, 117, MetaOn | MetaLeftOn | NumLockOn),
                                            pasteAbc}));
}

TEST_F(VideoContainerInputTest, AFailedClipboardReadSendsNothing)
{
    input.setClipboardReader([]() -> QString { throw vexmira::Error("Clipboard refused"); });
    EXPECT_TRUE(input.key({true, "KeyV", true}));
    EXPECT_TRUE(written().isEmpty());
}

TEST_F(VideoContainerInputTest, UnknownKeysAreSwallowedWhileLive)
{
    EXPECT_TRUE(input.key({true, "IntlBackslash"}));
    EXPECT_TRUE(input.key({false, "IntlBackslash"}));
    EXPECT_TRUE(input.key({true, ""}));
    EXPECT_TRUE(written().isEmpty());
}

TEST_F(VideoContainerInputTest, ShiftReleasedAfterThePointerLeftStaysHeld)
{
    input.key({true, "ShiftLeft"});
    input.mouseLeave();
    EXPECT_FALSE(input.key({false, "ShiftLeft"})) << "not live: the key-up goes elsewhere";
    input.mouseEnter();
    input.key({true, "KeyA"});
    const uint32_t shift = ShiftOn | ShiftLeftOn | NumLockOn;
    EXPECT_EQ(written(), (QList<QByteArray>{key(KeyAction::Down, 59, shift),
                                            key(KeyAction::Down, 29, shift)}));
}

TEST(PasteText, CleansLineBreaksAndNulsAtTheEndOnly)
{
    struct {
        const char16_t *in;
        const char16_t *out;
    } cases[] = {
        {u"abc", u"abc"},
        {u"abc\n", u"abc"},
        {u"abc\r\n\r\n", u"abc"},
        {u"a\nb\n", u"a\nb"},
        {u"abc ", u"abc "},
        {u"abc\t", u"abc\t"},
        {u"\n\n", u""},
        {u"", u""},
        {u"x\u2029", u"x"},
        {u"\nlead", u"\nlead"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(cleanPasteTextEnd(QString::fromUtf16(c.in)), QString::fromUtf16(c.out));
    EXPECT_EQ(cleanPasteTextEnd(QStringLiteral("nul") + QChar(0) + QChar(0)), "nul");
}

} // namespace

namespace {

QByteArray pasted(const QString &text)
{
    return encodeSetClipboard(0, true, text);
}

// Committed text: ASCII goes as text injection (in pieces the server accepts), anything else
// through the phone's clipboard with paste, whole, so its order on the phone is kept.
TEST_F(VideoContainerInputTest, CommittedTextIsInjectedWhenAsciiAndPastedOtherwise)
{
    const QString ascii300 = QString(300, u'a');
    const struct {
        const char *name;
        QString text;
        QList<QByteArray> expected;
    } cases[] = {
        {"ascii", "hello, world", {encodeInjectText("hello, world")}},
        {"chinese", QStringLiteral("你好"), {pasted(QStringLiteral("你好"))}},
        {"full-width punctuation", QStringLiteral("，"), {pasted(QStringLiteral("，"))}},
        {"mixed stays whole", QStringLiteral("ab你"), {pasted(QStringLiteral("ab你"))}},
        {"latin-1 is not ascii", QStringLiteral("é"), {pasted(QStringLiteral("é"))}},
        {"emoji", QString::fromUtf8("\xF0\x9F\x98\x80"), {pasted(QString::fromUtf8("\xF0\x9F\x98\x80"))}},
        {"300 bytes in one", ascii300, {encodeInjectText(ascii300)}},
        {"301 bytes in two", ascii300 + "b", {encodeInjectText(ascii300), encodeInjectText("b")}},
        {"empty sends nothing", QString(), {}},
    };
    for (const auto &c : cases) {
        written().clear();
        EXPECT_EQ(input.commitText(c.text), !c.expected.isEmpty()) << c.name;
        EXPECT_EQ(written(), c.expected) << c.name;
    }
    input.mouseLeave();
    written().clear();
    EXPECT_FALSE(input.commitText("late")) << "not live";
    EXPECT_TRUE(written().isEmpty());
}

// An input method takes the key-downs it composes with and lets their key-ups through: those
// key-ups must not reach the phone, while keys it passes on go both ways.
TEST_F(VideoContainerInputTest, KeyUpsOfKeysTheInputMethodTookAreNotSent)
{
    EXPECT_TRUE(input.key({false, "KeyN"}));
    EXPECT_TRUE(input.key({false, "Space"}));
    EXPECT_TRUE(written().isEmpty());
    input.key({true, "Backspace"});
    input.key({false, "Backspace"});
    EXPECT_EQ(written(), (QList<QByteArray>{key(KeyAction::Down, 67, NumLockOn), key(KeyAction::Up, 67, NumLockOn)}));
}

class ClipboardKeysTest : public VideoContainerInputTest {
protected:
    void SetUp() override
    {
        VideoContainerInputTest::SetUp();
        sync.setDesktopWriter([this](const QString &text) { desktop << text; });
        input.setClipboardSync(&sync);
    }
    ClipboardSync sync{nullptr};
    QStringList desktop;
};

// With the phone's clipboard synchronised, Control (or Meta) + C / X ask the phone to copy or
// cut and answer; without it they are ordinary keys.
TEST_F(ClipboardKeysTest, ControlCAndXCopyFromThePhoneOnlyWhileSynchronised)
{
    const uint32_t ctrl = CtrlOn | CtrlLeftOn | NumLockOn;
    input.key({true, "ControlLeft", true});
    input.key({true, "KeyC", true});
    input.key({false, "KeyC", true});
    sync.setEnabled(true);
    input.key({true, "KeyC", true});
    input.key({true, "KeyX", true});
    input.key({true, "KeyX", false, true});
    EXPECT_EQ(written(), (QList<QByteArray>{key(KeyAction::Down, 113, ctrl), key(KeyAction::Down, 31, ctrl),
                                            key(KeyAction::Up, 31, ctrl), encodeGetClipboard(CopyKey::Copy),
                                            encodeGetClipboard(CopyKey::Cut), encodeGetClipboard(CopyKey::Cut)}));
}

// What the desktop puts on the phone (a paste, a committed character) comes back from the
// phone as a clipboard report; it must not reach the desktop, the phone's own copies must.
TEST_F(ClipboardKeysTest, TextsTheDesktopPutOnThePhoneAreNotTakenBack)
{
    sync.setEnabled(true);
    input.setClipboardReader([] { return QStringLiteral("from desktop\n"); });
    input.key({true, "KeyV", true});
    input.commitText(QStringLiteral("你"));
    sync.phoneClipboardChanged("from desktop");
    sync.phoneClipboardChanged(QStringLiteral("你"));
    sync.phoneClipboardChanged("copied on the phone");
    EXPECT_EQ(desktop, QStringList{"copied on the phone"});
    EXPECT_TRUE(sync.pendingEchoes().isEmpty());
}

// The echo rules on their own: each row is a run of events, "d:X" the desktop setting the
// phone's clipboard to X, "p:X" the phone reporting X; the expected texts reach the desktop.
TEST(ClipboardSync, DropsEachEchoOnceAndPassesEverythingElse)
{
    const struct {
        const char *name;
        QStringList events;
        QStringList desktop;
    } cases[] = {
        {"phone copy", {"p:a", "p:b"}, {"a", "b"}},
        {"echo dropped", {"d:x", "p:x"}, {}},
        {"echo dropped once", {"d:x", "p:x", "p:x"}, {"x"}},
        {"echoes in order", {"d:x", "d:y", "p:x", "p:y", "p:z"}, {"z"}},
        {"a copy between set and echo", {"d:x", "p:c", "p:x"}, {"c"}},
        // The phone skipped x's report: y's echo shows that x's will not come.
        {"skipped echo forgotten", {"d:x", "d:y", "p:y", "p:x"}, {"x"}},
        {"same text twice, two echoes", {"d:x", "d:x", "p:x", "p:x", "p:x"}, {"x"}},
        {"empty texts leave the desktop alone", {"p:", "p:a"}, {"a"}},
    };
    for (const auto &c : cases) {
        ClipboardSync sync(nullptr);
        sync.setEnabled(true);
        QStringList desktop;
        sync.setDesktopWriter([&](const QString &text) { desktop << text; });
        for (const QString &e : c.events) {
            if (e.startsWith("d:"))
                sync.phoneClipboardSetByDesktop(e.mid(2));
            else
                sync.phoneClipboardChanged(e.mid(2));
        }
        EXPECT_EQ(desktop, c.desktop) << c.name;
    }
}

TEST(ClipboardSync, RemembersABoundedNumberOfEchoes)
{
    ClipboardSync sync(nullptr);
    for (int i = 0; i < ClipboardSync::MaxPendingEchoes + 3; ++i)
        sync.phoneClipboardSetByDesktop(QString::number(i));
    EXPECT_EQ(sync.pendingEchoes().size(), ClipboardSync::MaxPendingEchoes);
    EXPECT_EQ(sync.pendingEchoes().first(), "3");
}

// Off unless switched on; the switch is stored and read back; while off nothing reaches the
// desktop, but echoes are still consumed so switching on later does not take them.
TEST(ClipboardSync, TheSwitchIsStoredAndOffByDefault)
{
    QTemporaryDir dir;
    vexmira::LocalStorage storage(dir.filePath("local-storage.json"));
    QStringList desktop;
    {
        ClipboardSync sync(&storage);
        sync.setDesktopWriter([&](const QString &text) { desktop << text; });
        EXPECT_FALSE(sync.enabled());
        sync.phoneClipboardSetByDesktop("x");
        sync.phoneClipboardChanged("a");
        sync.phoneClipboardChanged("x");
        sync.setEnabled(true);
        sync.phoneClipboardChanged("b");
    }
    EXPECT_EQ(desktop, QStringList{"b"});
    EXPECT_EQ(storage.getItem(ClipboardSync::StorageKey), QStringLiteral("true"));
    EXPECT_TRUE(ClipboardSync(&storage).enabled());
    vexmira::LocalStorage reread(dir.filePath("local-storage.json"));
    EXPECT_TRUE(ClipboardSync(&reread).enabled());
}

} // namespace

namespace {

QByteArray pasteMessage(const QString &text)
{
    return encodeSetClipboard(0, true, text);
}

} // namespace

// Below Android 7 the phone cannot paste from its clipboard: ASCII goes by text injection,
// other text is refused with advice; on every phone a text longer than one control message
// can carry is refused. Paste (Control+V) and committed text follow the same rules.
TEST_F(VideoContainerInputTest, PasteFollowsThePhonesVersionAndTheMessageLimit)
{
    const QString longest(MaxPasteTextBytes, u'a');
    const QString tooLong = longest + u'a';
    const QString longChinese(MaxPasteTextBytes / 3 + 1, QChar(0x4F60)); // 3 bytes each in UTF-8
    using vexmira::ErrorKind;
    const struct {
        const char *name;
        int sdk;
        QString text;
        QList<QByteArray> expected;
        std::optional<ErrorKind> advice;
    } cases[] = {
        {"Android 7 pastes", 24, "abc", {pasteMessage("abc")}, std::nullopt},
        {"unknown version pastes", 0, QStringLiteral("你好"), {pasteMessage(QStringLiteral("你好"))}, std::nullopt},
        {"Android 6 injects ASCII", 23, "abc", {encodeInjectText("abc")}, std::nullopt},
        {"Android 6 injects in pieces", 23, QString(301, u'x'),
         {encodeInjectText(QString(300, u'x')), encodeInjectText("x")}, std::nullopt},
        {"Android 6 refuses other text", 23, QStringLiteral("你好"), {}, ErrorKind::PasteRefused},
        {"the longest text goes", 34, longest, {pasteMessage(longest)}, std::nullopt},
        {"one byte more is refused", 34, tooLong, {}, ErrorKind::PasteTooLong},
        {"counted in UTF-8", 34, longChinese, {}, ErrorKind::PasteTooLong},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        session.sdk = c.sdk;
        session.advice.clear();
        written().clear();
        input.setClipboardReader([&] { return c.text; });
        input.paste();
        EXPECT_TRUE(vexmira::test::spinUntil([&] { return written().size() >= c.expected.size(); }));
        EXPECT_EQ(written(), c.expected);
        ASSERT_EQ(session.advice.size(), c.advice ? 1u : 0u);
        if (c.advice)
            EXPECT_EQ(session.advice[0].kind(), *c.advice);
    }
    session.sdk = 23;
    session.advice.clear();
    written().clear();
    EXPECT_FALSE(input.commitText(QStringLiteral("你")));
    EXPECT_TRUE(written().isEmpty());
    ASSERT_EQ(session.advice.size(), 1u);
    EXPECT_EQ(session.advice[0].kind(), ErrorKind::PasteRefused);
}
