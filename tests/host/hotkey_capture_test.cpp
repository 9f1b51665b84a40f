// What a key press in a hotkey field stores, and how the host reads accelerator texts.
#include "host/accelerator.h"
#include "ui/hotkeys/hotkey_capture.h"

#include <gtest/gtest.h>

using vexmira::host::Accelerator;
using vexmira::ui::HotkeyCapture;

namespace {

// Checks both ends of the accelerator text format with tables of input and expected text.
// HotkeyCapture turns a key press, or a key's name, into the text to store, and
// Accelerator::parse() reads such a text and gives its canonical spelling. Both ends use the same
// key names, such as ArrowUp and Enter. Input that makes no accelerator raises no error: capture
// gives an empty string, and parse() a result that tests false.
TEST(HotkeyCaptureTest, PressesBecomeAccelerators)
{
    const Qt::KeyboardModifiers none;
    struct Case {
        Qt::KeyboardModifiers modifiers;
        int key;
        const char *text;
        const char *stored; // "" = nothing stored
    };
    // The key code has to be enough where the text is of no use: Ctrl+Shift+Q arrives with the
    // text \x11 and still stores Q, and Key_Exclam with an empty text still stores "!".
    const Case cases[] = {
        // Ctrl+Shift+Q: with Ctrl held the text is a control character.
        {Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Q, "\x11", "Ctrl+Shift+Q"},
        // Modifiers always come out as Super, Ctrl, Alt, Shift.
        {Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier, Qt::Key_K, "",
         "Super+Ctrl+Alt+Shift+K"},
        {Qt::AltModifier, Qt::Key_A, "a", "Alt+A"},
        // Shift with a digit stores the produced character.
        {Qt::ShiftModifier, Qt::Key_Exclam, "!", "Shift+!"},
        {Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Exclam, "", "Ctrl+Shift+!"},
        {Qt::ControlModifier, Qt::Key_Space, " ", "Ctrl+Space"},
        {Qt::ControlModifier, Qt::Key_Up, "", "Ctrl+ArrowUp"},
        {none, Qt::Key_Escape, "\x1b", "Escape"},
        {Qt::AltModifier, Qt::Key_F5, "", "Alt+F5"},
        {Qt::ControlModifier, Qt::Key_PageDown, "", "Ctrl+PageDown"},
        {Qt::ControlModifier, Qt::Key_Return, "\r", "Ctrl+Enter"},
        {none, Qt::Key_Z, "z", "Z"},
        // Modifiers alone store nothing, in any combination.
        {Qt::ControlModifier | Qt::AltModifier, Qt::Key_Alt, "", ""},
        {Qt::ControlModifier, Qt::Key_Control, "", ""},
        {Qt::ShiftModifier, Qt::Key_Shift, "", ""},
        {Qt::MetaModifier, Qt::Key_Meta, "", ""},
        {none, Qt::Key_unknown, "", ""},
    };
    // One object takes the rows in turn, so state left over from an earlier press could make a
    // later row fail.
    HotkeyCapture capture;
    for (const Case &c : cases)
        EXPECT_EQ(capture.capture(c.key, int(c.modifiers), QString::fromLatin1(c.text)), QString(c.stored))
            << c.stored;
}

TEST(HotkeyCaptureTest, KeyNamesFollowTheStoredForm)
{
    const std::pair<const char *, const char *> cases[] = {
        {"q", "Q"},        {" ", "Space"},          {"ARROWUP", "ArrowUp"}, {"arrowleft", "ArrowLeft"},
        {"ESCAPE", "Escape"}, {"Control", ""},      {"Meta", ""},           {"Shift", ""},
        {"Alt", ""},       {"enter", "Enter"},      {"f12", "F12"},         {"", ""},
    };
    for (const auto &[key, stored] : cases)
        EXPECT_EQ(HotkeyCapture::acceleratorFor(Qt::NoModifier, key), QString(stored)) << key;
    // A modifier's name gives nothing even while another modifier is held, so no text such as
    // "Ctrl+" without a key is stored.
    EXPECT_EQ(HotkeyCapture::acceleratorFor(Qt::ControlModifier, "Meta"), QString());
}

TEST(AcceleratorTest, ParsesWithoutRegardToCase)
{
    // Several spellings lead to one canonical text: Control is Ctrl, Meta is Super, KeyA is A and
    // Digit1 is 1. A plus sign after the separator is the key itself, so "Ctrl++" and "Ctrl+Plus"
    // mean the same.
    const std::pair<const char *, const char *> accepted[] = {
        {"Ctrl+Shift+Q", "Ctrl+Shift+Q"},   {"ctrl+shift+q", "Ctrl+Shift+Q"},
        {"SHIFT+CTRL+q", "Ctrl+Shift+Q"},   {"Super+Alt+F12", "Super+Alt+F12"},
        {"Shift+!", "Shift+!"},             {"Ctrl++", "Ctrl++"},
        {"Ctrl+Plus", "Ctrl++"},            {"control+arrowup", "Ctrl+ArrowUp"},
        {"Alt+Up", "Alt+ArrowUp"},          {"Ctrl+Space", "Ctrl+Space"},
        {"Meta+Esc", "Super+Escape"},       {"Ctrl+KeyA", "Ctrl+A"},
        {"Alt+Digit1", "Alt+1"},            {"F5", "F5"},
        {"Ctrl+PageDown", "Ctrl+PageDown"}, {"Ctrl+Enter", "Ctrl+Enter"},
        {"+", "+"},                         {"Alt+\u00e4", "Alt+\u00c4"},
    };
    for (const auto &[text, canonical] : accepted) {
        const auto parsed = Accelerator::parse(text);
        // The result is dereferenced on the next line, so a failed parse has to end the test here.
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(parsed->canonical(), QString(canonical)) << text;
    }
    // A text is refused when it has no key (Ctrl+Shift), repeats a modifier (Ctrl+Ctrl+Q), or uses
    // an unknown modifier (Hyper) or key (QQ, F99). "++" is refused although "+" alone is a key.
    for (const char *text : {"", "Ctrl", "Ctrl+", "Ctrl+Shift", "Ctrl+Ctrl+Q", "Hyper+Q", "Ctrl+QQ",
                             "Ctrl+F99", "Ctrl+ +", "Ctrl+Unidentified", "Ctrl+\t", "++"}) {
        EXPECT_FALSE(Accelerator::parse(text)) << text;
    }
}

} // namespace
