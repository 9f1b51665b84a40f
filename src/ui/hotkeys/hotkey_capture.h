#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace vexmira::ui {

// Turns a key press in a hotkey field into the accelerator text to store. Exposed to QML as
// the singleton `HotkeyCapture` of the module vexmira.hotkeys (the engine makes and owns the
// one instance). Pure functions; any thread.
class HotkeyCapture : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;

    // The key's produced value as the interface names it: a single character for printable
    // keys (as produced with Shift, so Shift+1 gives "!"), " " for the space bar, or a name
    // such as "ArrowUp", "Escape", "Enter", "F5", "Control", "Meta", "Shift", "Alt".
    // `text` is the event's text; control characters in it (Ctrl held) are ignored in
    // favour of `qtKey`. Empty when the key has no value worth naming.
    static QString keyValue(int qtKey, const QString &text);

    // The accelerator for `key` (a key value as above) pressed with `modifiers`: modifiers in
    // the order Super, Ctrl, Alt, Shift, then the main key: a single character in upper case,
    // "Space", the arrow names and "Escape" as they are, "Control" -> "Ctrl",
    // "Meta" -> "Super", any other name with an upper-case first letter. Empty when nothing
    // is to be stored: no key value, or the main key is itself a modifier.
    static QString acceleratorFor(Qt::KeyboardModifiers modifiers, const QString &key);

    // Both steps for a QML KeyEvent (key, modifiers, text). Empty: store nothing.
    Q_INVOKABLE QString capture(int key, int modifiers, const QString &text) const;
};

} // namespace vexmira::ui
