#include "control/android_key_code.h"
#include "control/scan_code_table.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace vexmira::control;

namespace {

TEST(AndroidKeyCode, HasTheFullTableWithUniqueNames)
{
    const auto &entries = AndroidKeyCode::entries();
    EXPECT_EQ(entries.size(), 137);
    QSet<QString> names;
    for (const auto &[name, code] : entries)
        names.insert(name);
    EXPECT_EQ(names.size(), entries.size());
}

TEST(AndroidKeyCode, LooksUpByExactName)
{
    struct {
        const char *code;
        std::optional<uint32_t> expected;
    } cases[] = {
        {"Digit0", 7},          {"Digit9", 16},         {"KeyA", 29},         {"KeyZ", 54},
        {"F1", 131},            {"F12", 142},           {"Numpad0", 144},     {"Numpad9", 153},
        {"ArrowUp", 19},        {"Enter", 66},          {"Backspace", 67},    {"ContextMenu", 82},
        {"Escape", 111},        {"Quote", 75},          {"Slash", 76},        {"CapsLock", 115},
        {"NumLock", 143},       {"NumpadEquals", 161},  {"NumpadRightParen", 163},
        {"VolumeMute", 164},    {"Clear", 28},          {"AndroidHome", 3},   {"AndroidAppSwitch", 187},
        {"AndroidPaste", 279},  {"keyA", std::nullopt}, {"KeyA ", std::nullopt},
        {"IntlBackslash", std::nullopt},                {"F13", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AndroidKeyCode::lookup(QString::fromLatin1(c.code)), c.expected) << c.code;
}

// X11 reports evdev codes + 8; the name depends on the key's place, not on the layout.
TEST(ScanCodeTable, NamesX11KeysByTheirPlace)
{
    struct {
        uint32_t x11;
        const char *code;
    } cases[] = {
        {9, "Escape"},      {10, "Digit1"},       {19, "Digit0"},         {24, "KeyQ"},
        {38, "KeyA"},       {52, "KeyZ"},         {55, "KeyV"},           {50, "ShiftLeft"},
        {62, "ShiftRight"}, {37, "ControlLeft"},  {105, "ControlRight"},  {64, "AltLeft"},
        {108, "AltRight"},  {133, "MetaLeft"},    {134, "MetaRight"},     {66, "CapsLock"},
        {77, "NumLock"},    {78, "ScrollLock"},   {65, "Space"},          {36, "Enter"},
        {22, "Backspace"},  {23, "Tab"},          {111, "ArrowUp"},       {116, "ArrowDown"},
        {113, "ArrowLeft"}, {114, "ArrowRight"},  {67, "F1"},             {76, "F10"},
        {95, "F11"},        {96, "F12"},          {90, "Numpad0"},        {79, "Numpad7"},
        {104, "NumpadEnter"}, {106, "NumpadDivide"}, {63, "NumpadMultiply"}, {94, "IntlBackslash"},
        {49, "Backquote"},  {48, "Quote"},        {135, "ContextMenu"},   {107, "PrintScreen"},
        {127, "Pause"},     {119, "Delete"},      {118, "Insert"},        {110, "Home"},
        {0, ""},            {7, ""},              {8, ""},                {255, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ScanCodeTable::codeForEvdev(c.x11 < 8 ? 0 : c.x11 - 8), QString::fromLatin1(c.code))
            << c.x11;
#if !defined(Q_OS_WIN)
    for (const auto &c : cases)
        EXPECT_EQ(ScanCodeTable::codeForNativeScanCode(c.x11), QString::fromLatin1(c.code)) << c.x11;
#endif
}

TEST(ScanCodeTable, NamesWindowsScanCodes)
{
    struct {
        uint32_t scanCode;
        const char *code;
    } cases[] = {
        {0x1E, "KeyA"},        {0x2F, "KeyV"},         {0x1D, "ControlLeft"}, {0x11D, "ControlRight"},
        {0x45, "Pause"},       {0x145, "NumLock"},     {0x1C, "Enter"},       {0x11C, "NumpadEnter"},
        {0x15B, "MetaLeft"},   {0x148, "ArrowUp"},     {0x48, "Numpad8"},     {0x56, "IntlBackslash"},
        {0x35, "Slash"},       {0x135, "NumpadDivide"}, {0x00, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ScanCodeTable::codeForWindowsScanCode(c.scanCode), QString::fromLatin1(c.code))
            << std::hex << c.scanCode;
}

// Every name the scan-code tables produce for letters, digits and modifiers is in the key table.
TEST(ScanCodeTable, EveryMainBlockKeyReachesTheKeyTable)
{
    for (uint32_t evdev = 1; evdev <= 88; ++evdev) {
        const QString code = ScanCodeTable::codeForEvdev(evdev);
        if (code.isEmpty() || code == "IntlBackslash")
            continue;
        EXPECT_TRUE(AndroidKeyCode::lookup(code).has_value()) << code.toStdString();
    }
}

} // namespace
