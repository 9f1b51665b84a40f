#pragma once
// Encoders for every message written to the control socket. Pure functions, any thread.
// Each returns the complete bytes of one message; see control_messages.md for the layouts.

#include "control/control_types.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace vexmira::control {

// Unsigned 16-bit fixed point: clamps to [-1, 1]; exactly 1 is 0xFFFF, anything else the
// integer part (toward zero) of v * 65536, kept modulo 2^16. NaN counts as 0.
uint16_t toUnsignedFixedPoint16(double value);

// Signed 16-bit fixed point: clamps to [-1, 1]; exactly 1 is 0x7FFF, anything else the integer
// part (toward zero) of v * 32768. NaN counts as 0.
int16_t toSignedFixedPoint16(double value);

// A position in video pixels as an unsigned 32-bit integer, truncated toward zero. Values
// below 0 (and NaN) give 0; values beyond the range give 0xFFFFFFFF.
uint32_t toPositionU32(double value);

// A frame size as an unsigned 16-bit integer, clamped to [0, 65535].
uint16_t toSizeU16(int value);

QByteArray encodeInjectKeyCode(KeyAction action, uint32_t keyCode, uint32_t repeat,
                               uint32_t metaState);           // 14 bytes
QByteArray encodeInjectText(const QString &text);             // 5 + UTF-8 bytes
QByteArray encodeInjectTouch(const TouchMessage &message);    // 32 bytes
QByteArray encodeInjectScroll(const ScrollMessage &message);  // 21 bytes
QByteArray encodeBackOrScreenOn(KeyAction action);            // 2 bytes
QByteArray encodeSetScreenPowerMode(ScreenPowerMode mode);    // 2 bytes
QByteArray encodeGetClipboard(CopyKey copyKey);               // 2 bytes
// ExpandNotificationPanel, ExpandSettingPanel, CollapseNotificationPanel, RotateDevice: 1 byte.
QByteArray encodeTypeOnly(ControlMessageType type);
QByteArray encodeSetClipboard(uint64_t sequence, bool paste, const QString &content);

} // namespace vexmira::control
