#include "control/android_key_code.h"

#include <QHash>

namespace vexmira::control {

namespace {

QList<QPair<QString, uint32_t>> buildEntries()
{
    QList<QPair<QString, uint32_t>> t;
    auto add = [&t](const char *name, uint32_t code) { t.append({QString::fromLatin1(name), code}); };
    for (uint32_t i = 0; i <= 9; ++i)
        t.append({QStringLiteral("Digit%1").arg(i), 7 + i});
    for (uint32_t i = 0; i < 26; ++i)
        t.append({QStringLiteral("Key") + QChar(u'A' + i), 29 + i});
    for (uint32_t i = 1; i <= 12; ++i)
        t.append({QStringLiteral("F%1").arg(i), 130 + i});
    for (uint32_t i = 0; i <= 9; ++i)
        t.append({QStringLiteral("Numpad%1").arg(i), 144 + i});

    // navigation and editing
    add("ArrowUp", 19), add("ArrowDown", 20), add("ArrowLeft", 21), add("ArrowRight", 22);
    add("Tab", 61), add("Space", 62), add("Enter", 66), add("Backspace", 67);
    add("PageUp", 92), add("PageDown", 93), add("Escape", 111), add("Delete", 112);
    add("PrintScreen", 120), add("Pause", 121), add("Home", 122), add("End", 123);
    add("Insert", 124), add("ContextMenu", 82);
    // punctuation
    add("Comma", 55), add("Period", 56), add("Backquote", 68), add("Minus", 69);
    add("Equal", 70), add("BracketLeft", 71), add("BracketRight", 72), add("Backslash", 73);
    add("Semicolon", 74), add("Quote", 75), add("Slash", 76);
    // modifiers and locks
    add("AltLeft", 57), add("AltRight", 58), add("ShiftLeft", 59), add("ShiftRight", 60);
    add("ControlLeft", 113), add("ControlRight", 114), add("CapsLock", 115);
    add("ScrollLock", 116), add("MetaLeft", 117), add("MetaRight", 118), add("NumLock", 143);
    // keypad
    add("NumpadDivide", 154), add("NumpadMultiply", 155), add("NumpadSubtract", 156);
    add("NumpadAdd", 157), add("NumpadDecimal", 158), add("NumpadComma", 159);
    add("NumpadEnter", 160), add("NumpadEquals", 161), add("NumpadLeftParen", 162);
    add("NumpadRightParen", 163);
    // device keys
    add("VolumeUp", 24), add("VolumeDown", 25), add("VolumeMute", 164), add("Power", 26);
    add("Clear", 28);
    // other Android keys
    add("AndroidHome", 3), add("AndroidBack", 4), add("AndroidCall", 5), add("AndroidEndCall", 6);
    add("Star", 17), add("Pound", 18), add("AndroidDPadCenter", 23), add("AndroidCamera", 27);
    add("AndroidSymbol", 63), add("AndroidExplorer", 64), add("AndroidEnvelope", 65);
    add("At", 77), add("AndroidNum", 78), add("AndroidHeadsetHook", 79), add("AndroidFocus", 80);
    add("Plus", 81), add("AndroidNotification", 83), add("AndroidSearch", 84);
    add("AndroidFunction", 119), add("AndroidForward", 125), add("AndroidAppSwitch", 187);
    add("AndroidCut", 277), add("AndroidCopy", 278), add("AndroidPaste", 279);
    return t;
}

const QHash<QString, uint32_t> &index()
{
    static const QHash<QString, uint32_t> byName = [] {
        QHash<QString, uint32_t> h;
        for (const auto &[name, code] : AndroidKeyCode::entries())
            h.insert(name, code);
        return h;
    }();
    return byName;
}

} // namespace

const QList<QPair<QString, uint32_t>> &AndroidKeyCode::entries()
{
    static const QList<QPair<QString, uint32_t>> table = buildEntries();
    return table;
}

std::optional<uint32_t> AndroidKeyCode::lookup(QStringView code)
{
    const auto &h = index();
    const auto it = h.constFind(code.toString());
    if (it == h.constEnd())
        return std::nullopt;
    return *it;
}

} // namespace vexmira::control
