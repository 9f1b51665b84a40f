#pragma once

#include <QString>

#include <cstdint>

namespace vexmira::control {

// Names the physical key of a key event the way the W3C UI Events `code` does ("KeyA",
// "ShiftLeft", "Numpad7"), from the platform's native scan code, so one physical key gives the
// same name on every keyboard layout. Every platform's table lives here; pure functions.
class ScanCodeTable {
public:
    // The `code` for a QKeyEvent::nativeScanCode() on this platform; empty when unknown.
    static QString codeForNativeScanCode(uint32_t nativeScanCode);

    // Linux evdev key codes (KEY_* of the kernel). X11 and Wayland key codes are these + 8.
    static QString codeForEvdev(uint32_t evdevCode);

    // Windows scan codes as Qt reports them: set-1 make codes, 0xE0-prefixed keys with 0x100.
    static QString codeForWindowsScanCode(uint32_t scanCode);
};

} // namespace vexmira::control
