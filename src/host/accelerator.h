#pragma once

#include <QString>

#include <optional>

namespace vexmira::host {

// A parsed accelerator text such as "Ctrl+Shift+Q": modifiers and one main key, joined by
// "+". Parsing ignores case. The main key is one printable character ("Q", "1", "!", "+")
// or a key name (see parse). A modifier alone is not an accelerator.
struct Accelerator {
    enum Modifier : unsigned { Super = 1, Ctrl = 2, Alt = 4, Shift = 8 };

    unsigned modifiers = 0;
    // The canonical main key: an upper-case character, or a name from the list in parse
    // ("Space", "ArrowUp", "F5", ...).
    QString key;

    // Modifiers: Super (also Meta, Cmd, Command, Win), Ctrl (Control), Alt (Option), Shift,
    // each at most once, in any order. Keys: a single printable character; Space, ArrowUp,
    // ArrowDown, ArrowLeft, ArrowRight (also Up, Down, Left, Right), Escape (Esc),
    // Enter (Return), Tab, Backspace, Delete (Del), Insert, Home, End, PageUp, PageDown,
    // F1..F24, PrintScreen, Pause, Plus (the "+" key); also KeyA..KeyZ and Digit0..Digit9.
    // Returns nothing for any other text.
    static std::optional<Accelerator> parse(const QString &text);

    // "Super+Ctrl+Alt+Shift+Key" with only the modifiers present; equal for texts that
    // name the same combination.
    QString canonical() const;

    bool operator==(const Accelerator &) const = default;
};

} // namespace vexmira::host
