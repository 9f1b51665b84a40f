#include "control/scan_code_table.h"

#include <QHash>

namespace vexmira::control {

namespace {

// Linux evdev KEY_* values to W3C code names (the UI Events code tables' Linux column).
const QHash<uint32_t, QString> &evdevTable()
{
    static const QHash<uint32_t, QString> table = [] {
        QHash<uint32_t, QString> t;
        auto add = [&t](uint32_t c, const char *name) { t.insert(c, QString::fromLatin1(name)); };
        add(1, "Escape");
        for (uint32_t d = 1; d <= 9; ++d)
            t.insert(1 + d, QStringLiteral("Digit%1").arg(d)); // KEY_1 = 2 ... KEY_9 = 10
        add(11, "Digit0"), add(12, "Minus"), add(13, "Equal"), add(14, "Backspace"), add(15, "Tab");
        const char *row1 = "QWERTYUIOP", *row2 = "ASDFGHJKL", *row3 = "ZXCVBNM";
        for (int i = 0; row1[i]; ++i)
            t.insert(16 + i, QStringLiteral("Key") + QChar::fromLatin1(row1[i]));
        for (int i = 0; row2[i]; ++i)
            t.insert(30 + i, QStringLiteral("Key") + QChar::fromLatin1(row2[i]));
        for (int i = 0; row3[i]; ++i)
            t.insert(44 + i, QStringLiteral("Key") + QChar::fromLatin1(row3[i]));
        add(26, "BracketLeft"), add(27, "BracketRight"), add(28, "Enter"), add(29, "ControlLeft");
        add(39, "Semicolon"), add(40, "Quote"), add(41, "Backquote"), add(42, "ShiftLeft");
        add(43, "Backslash"), add(51, "Comma"), add(52, "Period"), add(53, "Slash");
        add(54, "ShiftRight"), add(55, "NumpadMultiply"), add(56, "AltLeft"), add(57, "Space");
        add(58, "CapsLock");
        for (uint32_t f = 1; f <= 10; ++f)
            t.insert(58 + f, QStringLiteral("F%1").arg(f)); // KEY_F1 = 59 ... KEY_F10 = 68
        add(69, "NumLock"), add(70, "ScrollLock");
        add(71, "Numpad7"), add(72, "Numpad8"), add(73, "Numpad9"), add(74, "NumpadSubtract");
        add(75, "Numpad4"), add(76, "Numpad5"), add(77, "Numpad6"), add(78, "NumpadAdd");
        add(79, "Numpad1"), add(80, "Numpad2"), add(81, "Numpad3"), add(82, "Numpad0");
        add(83, "NumpadDecimal"), add(86, "IntlBackslash"), add(87, "F11"), add(88, "F12");
        add(89, "IntlRo"), add(92, "Convert"), add(93, "KanaMode"), add(94, "NonConvert");
        add(96, "NumpadEnter"), add(97, "ControlRight"), add(98, "NumpadDivide");
        add(99, "PrintScreen"), add(100, "AltRight"), add(102, "Home"), add(103, "ArrowUp");
        add(104, "PageUp"), add(105, "ArrowLeft"), add(106, "ArrowRight"), add(107, "End");
        add(108, "ArrowDown"), add(109, "PageDown"), add(110, "Insert"), add(111, "Delete");
        add(113, "AudioVolumeMute"), add(114, "AudioVolumeDown"), add(115, "AudioVolumeUp");
        add(116, "Power"), add(117, "NumpadEqual"), add(119, "Pause"), add(121, "NumpadComma");
        add(122, "Lang1"), add(123, "Lang2"), add(124, "IntlYen"), add(125, "MetaLeft");
        add(126, "MetaRight"), add(127, "ContextMenu"), add(179, "NumpadParenLeft");
        add(180, "NumpadParenRight");
        for (uint32_t f = 13; f <= 24; ++f)
            t.insert(170 + f, QStringLiteral("F%1").arg(f)); // KEY_F13 = 183 ... KEY_F24 = 194
        return t;
    }();
    return table;
}

// Windows set-1 scan codes (0xE0-prefixed keys carry 0x100) to W3C code names.
const QHash<uint32_t, QString> &windowsTable()
{
    static const QHash<uint32_t, QString> table = [] {
        QHash<uint32_t, QString> t;
        // Set 1 numbers the main block like evdev does (evdev was laid out after it).
        for (uint32_t c = 0x01; c <= 0x58; ++c) {
            const QString name = ScanCodeTable::codeForEvdev(c);
            if (!name.isEmpty())
                t.insert(c, name);
        }
        auto add = [&t](uint32_t c, const char *name) { t.insert(c, QString::fromLatin1(name)); };
        add(0x54, "PrintScreen"); // Alt+PrintScreen
        add(0x59, "NumpadEqual"), add(0x70, "KanaMode"), add(0x73, "IntlRo"), add(0x79, "Convert");
        add(0x7B, "NonConvert"), add(0x7D, "IntlYen"), add(0x7E, "NumpadComma");
        for (uint32_t f = 13; f <= 23; ++f)
            t.insert(0x64 + (f - 13), QStringLiteral("F%1").arg(f)); // 0x64 .. 0x6E
        add(0x76, "F24");
        add(0x11C, "NumpadEnter"), add(0x11D, "ControlRight"), add(0x120, "AudioVolumeMute");
        add(0x12E, "AudioVolumeDown"), add(0x130, "AudioVolumeUp"), add(0x135, "NumpadDivide");
        add(0x137, "PrintScreen"), add(0x138, "AltRight"), add(0x145, "NumLock");
        add(0x146, "Pause"), add(0x147, "Home"), add(0x148, "ArrowUp"), add(0x149, "PageUp");
        add(0x14B, "ArrowLeft"), add(0x14D, "ArrowRight"), add(0x14F, "End");
        add(0x150, "ArrowDown"), add(0x151, "PageDown"), add(0x152, "Insert");
        add(0x153, "Delete"), add(0x15B, "MetaLeft"), add(0x15C, "MetaRight");
        add(0x15D, "ContextMenu"), add(0x15E, "Power");
        add(0x45, "Pause"); // Pause arrives without its prefix; NumLock is the prefixed one
        return t;
    }();
    return table;
}

} // namespace

QString ScanCodeTable::codeForEvdev(uint32_t evdevCode)
{
    return evdevTable().value(evdevCode);
}

QString ScanCodeTable::codeForWindowsScanCode(uint32_t scanCode)
{
    return windowsTable().value(scanCode);
}

QString ScanCodeTable::codeForNativeScanCode(uint32_t nativeScanCode)
{
#if defined(Q_OS_WIN)
    return codeForWindowsScanCode(nativeScanCode);
#else
    // X11 and Wayland key codes are evdev codes offset by 8.
    return nativeScanCode < 8 ? QString() : codeForEvdev(nativeScanCode - 8);
#endif
}

} // namespace vexmira::control
