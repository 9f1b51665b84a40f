#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace vexmira::control {

// The table from keyboard `code` names (the physical-key names of the W3C UI Events standard,
// plus a few Android-only keys the toolbar names) to Android key codes.
class AndroidKeyCode {
public:
    // Key codes that other code names directly.
    static constexpr uint32_t AndroidHome = 3;
    static constexpr uint32_t AndroidBack = 4;
    static constexpr uint32_t VolumeUp = 24;
    static constexpr uint32_t VolumeDown = 25;
    static constexpr uint32_t KeyA = 29;
    static constexpr uint32_t KeyV = 50;
    static constexpr uint32_t AltLeft = 57;
    static constexpr uint32_t AltRight = 58;
    static constexpr uint32_t ShiftLeft = 59;
    static constexpr uint32_t ShiftRight = 60;
    static constexpr uint32_t ControlLeft = 113;
    static constexpr uint32_t ControlRight = 114;
    static constexpr uint32_t CapsLock = 115;
    static constexpr uint32_t ScrollLock = 116;
    static constexpr uint32_t MetaLeft = 117;
    static constexpr uint32_t MetaRight = 118;
    static constexpr uint32_t NumLock = 143;
    static constexpr uint32_t AndroidAppSwitch = 187;

    // The Android key code for `code`, looked up by exact name; nothing for unknown names.
    static std::optional<uint32_t> lookup(QStringView code);

    // All entries, in table order (137 of them).
    static const QList<QPair<QString, uint32_t>> &entries();
};

} // namespace vexmira::control
