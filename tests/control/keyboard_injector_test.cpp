#include "control/control_channel.h"
#include "control/control_message.h"
#include "control/keyboard_injector.h"
#include "support/fake_control_socket.h"

#include <gtest/gtest.h>

using namespace vexmira::control;
using vexmira::control::test::FakeControlSocket;

namespace {

using namespace MetaState;

struct Key {
    KeyAction action;
    uint32_t keyCode;
    uint32_t metaState;
};

QList<QByteArray> encode(const QList<Key> &keys)
{
    QList<QByteArray> out;
    for (const Key &k : keys)
        out << encodeInjectKeyCode(k.action, k.keyCode, 0, k.metaState);
    return out;
}

struct Step {
    bool down;
    const char *code;
};

struct KeyCase {
    const char *name;
    QList<Step> steps;
    QList<Key> expected;
};

class KeyboardCases : public testing::TestWithParam<KeyCase> {};

constexpr auto D = KeyAction::Down;
constexpr auto U = KeyAction::Up;

TEST_P(KeyboardCases, SendTheKeysWithTheirMetaState)
{
    auto socket = std::make_shared<FakeControlSocket>();
    ControlChannel channel(socket);
    KeyboardInjector keyboard(&channel);
    for (const Step &s : GetParam().steps)
        s.down ? keyboard.down(QString::fromLatin1(s.code)) : keyboard.up(QString::fromLatin1(s.code));
    EXPECT_EQ(socket->written, encode(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyboardCases,
    testing::Values(
        KeyCase{"A", {{true, "KeyA"}, {false, "KeyA"}}, {{D, 29, NumLockOn}, {U, 29, NumLockOn}}},
        KeyCase{"ShiftA",
                {{true, "ShiftLeft"}, {true, "KeyA"}, {false, "KeyA"}, {false, "ShiftLeft"}},
                {{D, 59, ShiftOn | ShiftLeftOn | NumLockOn},
                 {D, 29, ShiftOn | ShiftLeftOn | NumLockOn},
                 {U, 29, ShiftOn | ShiftLeftOn | NumLockOn},
                 {U, 59, NumLockOn}}},
        KeyCase{"NumLockTurnsOff",
                {{true, "NumLock"}, {false, "NumLock"}, {true, "Digit1"}, {true, "NumLock"}},
                {{D, 143, 0}, {U, 143, 0}, {D, 8, 0}, {D, 143, NumLockOn}}},
        KeyCase{"CapsLockTogglesOnPress",
                {{true, "CapsLock"}, {false, "CapsLock"}, {true, "KeyB"}, {true, "CapsLock"},
                 {false, "CapsLock"}},
                {{D, 115, CapsLockOn | NumLockOn},
                 {U, 115, CapsLockOn | NumLockOn},
                 {D, 30, CapsLockOn | NumLockOn},
                 {D, 115, NumLockOn},
                 {U, 115, NumLockOn}}},
        KeyCase{"UnknownCodesSendNothing",
                {{true, "IntlBackslash"}, {false, "IntlBackslash"}, {true, "keya"}, {true, ""}},
                {}},
        KeyCase{"RightHandAndOtherModifiers",
                {{true, "ShiftRight"}, {true, "ControlRight"}, {true, "AltRight"}, {true, "MetaRight"},
                 {true, "ControlLeft"}, {true, "AltLeft"}, {true, "MetaLeft"}, {true, "ScrollLock"}},
                {{D, 60, ShiftOn | ShiftRightOn | NumLockOn},
                 {D, 114, ShiftOn | ShiftRightOn | CtrlOn | CtrlRightOn | NumLockOn},
                 {D, 58, ShiftOn | ShiftRightOn | CtrlOn | CtrlRightOn | AltOn | AltRightOn | NumLockOn},
                 {D, 118, 0x2000A3 | CtrlOn | CtrlRightOn | MetaOn | MetaRightOn},
                 {D, 113, 0x2000A3 | 0x7000 | MetaOn | MetaRightOn},
                 {D, 57, 0x2000B3 | 0x7000 | MetaOn | MetaRightOn},
                 {D, 117, 0x2000B3 | 0x7000 | 0x70000},
                 {D, 116, 0x2000B3 | 0x7000 | 0x70000}}},
        KeyCase{"RepeatedDownsEachSendRepeatZero",
                {{true, "KeyA"}, {true, "KeyA"}, {true, "KeyA"}, {false, "KeyA"}},
                {{D, 29, NumLockOn}, {D, 29, NumLockOn}, {D, 29, NumLockOn}, {U, 29, NumLockOn}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(KeyboardInjector, WithoutControllerTracksStateButSendsNothing)
{
    KeyboardInjector keyboard(nullptr);
    keyboard.down(u"ShiftLeft");
    EXPECT_EQ(keyboard.getMetaState(), ShiftOn | ShiftLeftOn | NumLockOn);
    {
        auto socket = std::make_shared<FakeControlSocket>();
        auto channel = std::make_unique<ControlChannel>(socket);
        KeyboardInjector k(channel.get());
        channel.reset(); // the session dropped its channel
        k.down(u"KeyA");
        EXPECT_TRUE(socket->written.isEmpty());
    }
}

} // namespace
