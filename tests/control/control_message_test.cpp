#include "control/control_message.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vexmira::control;

namespace {

QByteArray hex(const char *spaced)
{
    return QByteArray::fromHex(QByteArray(spaced).replace(' ', ""));
}

TouchMessage mouseDown()
{
    TouchMessage m;
    m.action = MotionAction::Down;
    m.pointerId = SpecialPointerId::Finger;
    m.pointerX = 100.7;
    m.pointerY = 200.2;
    m.screenWidth = 1080;
    m.screenHeight = 1920;
    m.pressure = 0.5;
    m.actionButton = MotionButton::Primary;
    m.buttons = MotionButton::Primary;
    return m;
}

ScrollMessage scrollBy(double x, double y)
{
    ScrollMessage m;
    m.pointerX = 10;
    m.pointerY = 20;
    m.screenWidth = 1080;
    m.screenHeight = 1920;
    m.scrollX = x;
    m.scrollY = y;
    return m;
}

struct EncodingCase {
    const char *name;
    QByteArray bytes;
    const char *expected;
};

class EncodingTest : public testing::TestWithParam<EncodingCase> {};

TEST_P(EncodingTest, WritesTheExactBytes)
{
    EXPECT_EQ(GetParam().bytes.toHex(' '), hex(GetParam().expected).toHex(' '));
}

TouchMessage withPressure(double pressure)
{
    TouchMessage m = mouseDown();
    m.pressure = pressure;
    return m;
}

INSTANTIATE_TEST_SUITE_P(
    Messages, EncodingTest,
    testing::Values(
        EncodingCase{"MouseDown", encodeInjectTouch(mouseDown()),
                     "02 00 FF FF FF FF FF FF FF FE 00 00 00 64 00 00 00 C8 04 38 07 80 80 00 "
                     "00 00 00 01 00 00 00 01"},
        EncodingCase{"PressureOne", encodeInjectTouch(withPressure(1)).mid(22, 2), "FF FF"},
        EncodingCase{"PressureZero", encodeInjectTouch(withPressure(0)).mid(22, 2), "00 00"},
        EncodingCase{"PressureQuarter", encodeInjectTouch(withPressure(0.25)).mid(22, 2), "40 00"},
        EncodingCase{"ScrollWhole",
                     encodeInjectScroll(scrollBy(0.5, -1)),
                     "03 00 00 00 0A 00 00 00 14 04 38 07 80 40 00 80 00 00 00 00 00"},
        EncodingCase{"ScrollPlusOne", encodeInjectScroll(scrollBy(0, 1)).mid(15, 2), "7F FF"},
        EncodingCase{"ScrollMinusThree", encodeInjectScroll(scrollBy(0, -3)).mid(15, 2), "80 00"},
        EncodingCase{"ScrollMinusHalf", encodeInjectScroll(scrollBy(0, -0.5)).mid(15, 2), "C0 00"},
        EncodingCase{"KeyANumLock",
                     encodeInjectKeyCode(KeyAction::Down, 29, 0, MetaState::NumLockOn),
                     "00 00 00 00 00 1D 00 00 00 00 00 20 00 00"},
        EncodingCase{"BackOrScreenOnUp", encodeBackOrScreenOn(KeyAction::Up), "04 01"},
        EncodingCase{"ScreenOff", encodeSetScreenPowerMode(ScreenPowerMode::Off), "0A 00"},
        EncodingCase{"ScreenNormal", encodeSetScreenPowerMode(ScreenPowerMode::Normal), "0A 02"},
        EncodingCase{"RotateDevice", encodeTypeOnly(ControlMessageType::RotateDevice), "0B"},
        EncodingCase{"ExpandNotifications",
                     encodeTypeOnly(ControlMessageType::ExpandNotificationPanel), "05"},
        EncodingCase{"ExpandSettings", encodeTypeOnly(ControlMessageType::ExpandSettingPanel), "06"},
        EncodingCase{"CollapsePanels",
                     encodeTypeOnly(ControlMessageType::CollapseNotificationPanel), "07"},
        EncodingCase{"GetClipboardCopy", encodeGetClipboard(CopyKey::Copy), "08 01"},
        EncodingCase{"GetClipboardCut", encodeGetClipboard(CopyKey::Cut), "08 02"},
        EncodingCase{"SetClipboardAbc", encodeSetClipboard(0, true, QStringLiteral("abc")),
                     "09 00 00 00 00 00 00 00 00 01 00 00 00 03 61 62 63"},
        EncodingCase{"SetClipboardSequence", encodeSetClipboard(0x0102030405060708, false, {}),
                     "09 01 02 03 04 05 06 07 08 00 00 00 00 00"},
        // U+20AC takes three bytes in UTF-8; the length counts bytes.
        EncodingCase{"SetClipboardThreeByteChar",
                     encodeSetClipboard(0, true, QString::fromUtf8("\xE2\x82\xAC")),
                     "09 00 00 00 00 00 00 00 00 01 00 00 00 03 E2 82 AC"},
        EncodingCase{"InjectTextThreeByteChar", encodeInjectText(QString::fromUtf8("a\xE2\x82\xAC")),
                     "01 00 00 00 04 61 E2 82 AC"},
        // A character outside the BMP: one string position pair, four UTF-8 bytes.
        EncodingCase{"InjectTextFourByteChar", encodeInjectText(QString::fromUtf8("\xF0\x9F\x98\x80")),
                     "01 00 00 00 04 F0 9F 98 80"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(FixedPoint, UnsignedFollowsTheClampAndTruncationRules)
{
    struct {
        double value;
        uint16_t expected;
    } cases[] = {{1.0, 0xFFFF},         {0.5, 0x8000},     {0.25, 0x4000}, {0.0, 0},
                 {2.0, 0xFFFF},         {0.99999, 0xFFFF}, {1e-9, 0},      {std::nan(""), 0},
                 {0.1, 6553 /*6553.6*/}};
    for (const auto &c : cases)
        EXPECT_EQ(toUnsignedFixedPoint16(c.value), c.expected) << c.value;
}

TEST(FixedPoint, SignedFollowsTheClampAndTruncationRules)
{
    struct {
        double value;
        int16_t expected;
    } cases[] = {{1.0, 0x7FFF},  {-1.0, -32768}, {-3.0, -32768}, {3.0, 0x7FFF},
                 {0.5, 0x4000},  {-0.5, -16384}, {0.0, 0},       {-0.00001, 0},
                 {std::nan(""), 0}, {0.3, 9830 /*9830.4*/}, {-0.3, -9830}};
    for (const auto &c : cases)
        EXPECT_EQ(toSignedFixedPoint16(c.value), c.expected) << c.value;
}

TEST(FixedPoint, PositionsTruncateTowardZeroAndStayInRange)
{
    struct {
        double value;
        uint32_t expected;
    } cases[] = {{100.7, 100},
                 {200.2, 200},
                 {1080.0, 1080},
                 {0.999, 0},
                 {-0.5, 0},
                 {-100, 0},
                 {std::nan(""), 0},
                 {1e12, 0xFFFFFFFF},
                 {std::numeric_limits<double>::infinity(), 0xFFFFFFFF}};
    for (const auto &c : cases)
        EXPECT_EQ(toPositionU32(c.value), c.expected) << c.value;
    EXPECT_EQ(toSizeU16(70000), 0xFFFF);
    EXPECT_EQ(toSizeU16(-1), 0);
}

TEST(MessageSizes, FixedLayoutsHaveTheirLengths)
{
    EXPECT_EQ(encodeInjectKeyCode(KeyAction::Down, 1, 0, 0).size(), 14);
    EXPECT_EQ(encodeInjectTouch(TouchMessage{}).size(), 32);
    EXPECT_EQ(encodeInjectScroll(ScrollMessage{}).size(), 21);
    EXPECT_EQ(encodeInjectText(QStringLiteral("hello")).size(), 5 + 5);
    EXPECT_EQ(encodeSetClipboard(7, true, QStringLiteral("hello")).size(), 14 + 5);
}

TEST(MessageFields, TouchCarriesTheOwnPointerIdOfPenAndTouch)
{
    TouchMessage m = mouseDown();
    m.pointerId = 0x123456789A;
    m.action = MotionAction::HoverExit;
    const QByteArray b = encodeInjectTouch(m);
    EXPECT_EQ(b.mid(1, 9).toHex(' '), hex("0A 00 00 00 12 34 56 78 9A").toHex(' '));
}

} // namespace
