#pragma once
// The enumerations carried inside control and device messages, with the server's own values.
// See control_messages.md beside this file for the byte layouts.

#include <cstdint>

namespace vexmira::control {

// First byte of every message written to the control socket.
enum class ControlMessageType : uint8_t {
    InjectKeyCode = 0,
    InjectText = 1,
    InjectTouch = 2,
    InjectScroll = 3,
    BackOrScreenOn = 4,
    ExpandNotificationPanel = 5,
    ExpandSettingPanel = 6,
    CollapseNotificationPanel = 7,
    GetClipboard = 8,
    SetClipboard = 9,
    SetScreenPowerMode = 10,
    RotateDevice = 11,
};

// What the phone presses before it answers a GetClipboard with its clipboard.
enum class CopyKey : uint8_t {
    None = 0,
    Copy = 1,
    Cut = 2,
};

// First byte of every message read from the control socket.
enum class DeviceMessageType : uint8_t {
    Clipboard = 0,
    AckClipboard = 1,
};

enum class MotionAction : uint8_t {
    Down = 0,
    Up = 1,
    Move = 2,
    Cancel = 3,
    Outside = 4,
    PointerDown = 5,
    PointerUp = 6,
    HoverMove = 7,
    Scroll = 8,
    HoverEnter = 9,
    HoverExit = 10,
    ButtonPress = 11,
    ButtonRelease = 12,
};

// Bits of a touch message's actionButton and buttons fields.
namespace MotionButton {
inline constexpr uint32_t Primary = 1;
inline constexpr uint32_t Secondary = 2;
inline constexpr uint32_t Tertiary = 4;
inline constexpr uint32_t Back = 8;
inline constexpr uint32_t Forward = 16;
inline constexpr uint32_t StylusPrimary = 32;
inline constexpr uint32_t StylusSecondary = 64;
} // namespace MotionButton

// Pointer ids with a meaning of their own on the phone. Mouse input goes out as Finger so the
// phone treats a click as a touch.
namespace SpecialPointerId {
inline constexpr int64_t Mouse = -1;
inline constexpr int64_t Finger = -2;
inline constexpr int64_t VirtualMouse = -3;
inline constexpr int64_t VirtualFinger = -4;
} // namespace SpecialPointerId

enum class KeyAction : uint8_t {
    Down = 0,
    Up = 1,
};

// Android's key-event meta state bits.
namespace MetaState {
inline constexpr uint32_t ShiftOn = 0x1;
inline constexpr uint32_t AltOn = 0x2;
inline constexpr uint32_t AltLeftOn = 0x10;
inline constexpr uint32_t AltRightOn = 0x20;
inline constexpr uint32_t ShiftLeftOn = 0x40;
inline constexpr uint32_t ShiftRightOn = 0x80;
inline constexpr uint32_t CtrlOn = 0x1000;
inline constexpr uint32_t CtrlLeftOn = 0x2000;
inline constexpr uint32_t CtrlRightOn = 0x4000;
inline constexpr uint32_t MetaOn = 0x10000;
inline constexpr uint32_t MetaLeftOn = 0x20000;
inline constexpr uint32_t MetaRightOn = 0x40000;
inline constexpr uint32_t CapsLockOn = 0x100000;
inline constexpr uint32_t NumLockOn = 0x200000;
inline constexpr uint32_t ScrollLockOn = 0x400000;
} // namespace MetaState

// The value 1 exists on the server but is not used.
enum class ScreenPowerMode : uint8_t {
    Off = 0,
    Normal = 2,
};

// A touch message without its type byte. Positions are in video pixels and may be fractional;
// the encoder truncates them.
struct TouchMessage {
    MotionAction action = MotionAction::Down;
    int64_t pointerId = SpecialPointerId::Finger;
    double pointerX = 0;
    double pointerY = 0;
    int screenWidth = 0;
    int screenHeight = 0;
    double pressure = 0; // 0..1
    uint32_t actionButton = 0;
    uint32_t buttons = 0;

    bool operator==(const TouchMessage &) const = default;
};

// A scroll message without its type byte. Amounts are in [-1, 1] after the encoder clamps them.
struct ScrollMessage {
    double pointerX = 0;
    double pointerY = 0;
    int screenWidth = 0;
    int screenHeight = 0;
    double scrollX = 0;
    double scrollY = 0;
    int32_t buttons = 0;

    bool operator==(const ScrollMessage &) const = default;
};

} // namespace vexmira::control
