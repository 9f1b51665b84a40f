#pragma once

#include "host/accelerator.h"
#include "host/global_hotkey_service.h"

#include <QHash>
#include <QList>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

class QSocketNotifier;

namespace vexmira::host {

// Global hotkeys on X11: passive key grabs on the root window over a connection of its own.
// Each combination is grabbed for every key code that produces its key (also the keypad's,
// which the settings card names like the main keys), and also under NumLock and CapsLock so
// it works whatever their state. A grab that another client already holds fails with
// BadAccess and the registration is refused. Key auto-repeat is folded away: the connection
// asks XKB for detectable auto-repeat (repeats come as presses alone), and a press of a key
// already down is dropped, so a held combination reports one press, then one release when
// the key goes up; the release is matched on the key alone (the modifiers may already be up).
class HotkeysX11 final : public GlobalHotkeyService {
    Q_OBJECT
public:
    // Connects to $DISPLAY. Throws vexmira::Error when no X server can be reached.
    HotkeysX11();
    ~HotkeysX11() override;

    int registerHotkey(const QString &accelerator) override;
    void unregisterHotkey(const QString &accelerator) override;
    bool isRegistered(const QString &accelerator) const override;

private:
    struct Grab {
        QString text;     // as registered
        int id = 0;
        uint16_t modifiers = 0; // X modifier mask without the lock bits
        QList<uint8_t> keycodes;
        // The keypad's keys for the same key, grabbed where free (a program holding only
        // those does not stop the registration): operators and Enter whatever the locks,
        // the digits and the point only with NumLock on (otherwise they are the arrows,
        // Home, End...).
        QList<uint8_t> keypadKeycodes;
        QList<uint8_t> numLockKeycodes;
    };

    uint16_t xModifiers(unsigned modifiers) const;
    QList<uint8_t> keycodesFor(xcb_keysym_t sym) const;
    // Fills the key codes of `key`: the keys that produce it, and the keypad's own.
    void findKeycodes(const QString &key, Grab &grab) const;
    bool grabAll(const Grab &grab);
    void ungrabAll(const Grab &grab);
    void readLockMasks();
    bool enableDetectableAutoRepeat();
    void drain();
    void handle(xcb_generic_event_t *event);

    struct FreeEvent {
        void operator()(xcb_generic_event_t *event) const { std::free(event); }
    };
    using EventPtr = std::unique_ptr<xcb_generic_event_t, FreeEvent>;

    xcb_connection_t *_connection = nullptr;
    xcb_key_symbols_t *_symbols = nullptr;
    uint32_t _root = 0;
    uint16_t _numLockMask = 0;
    QHash<QString, Grab> _grabs;       // canonical text -> grab
    QHash<uint8_t, QString> _down;     // key code held down -> canonical text of its press
    std::unique_ptr<QSocketNotifier> _notifier;
    int _nextId = 1;
};

} // namespace vexmira::host
