/*
 * Turns control operations into the exact bytes sent to the phone. Each encoder chains calls on a
 * temporary Writer: the type byte first, then the fields in fixed order without padding, and
 * take() hands out the result. Coordinates, sizes, pressure and scroll amounts go through the
 * converters first, which bring them into range before they are narrowed.
 */
#include "control/control_message.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vexmira::control {

namespace {

// Appends big-endian integers; the message layouts are plain concatenations of them.
class Writer {
public:
    // Only sets capacity; the message length comes from what is appended.
    explicit Writer(qsizetype reserve) { _bytes.reserve(reserve); }

    Writer &u8(uint8_t v)
    {
        _bytes.append(char(v));
        return *this;
    }
    // Callers name T explicitly, so the width on the wire does not depend on the type of the
    // argument.
    template<typename T>
    Writer &be(T v)
    {
        char buf[sizeof(T)];
        qToBigEndian(v, buf);
        _bytes.append(buf, sizeof(T));
        return *this;
    }
    Writer &bytes(const QByteArray &b)
    {
        _bytes.append(b);
        return *this;
    }
    QByteArray take() { return std::move(_bytes); }

private:
    QByteArray _bytes;
};

double clampUnit(double value)
{
    // std::clamp would not turn NaN into a number, and converting NaN to an integer is undefined.
    if (std::isnan(value))
        return 0;
    return std::clamp(value, -1.0, 1.0);
}

uint8_t typeByte(ControlMessageType type) { return static_cast<uint8_t>(type); }

} // namespace

uint16_t toUnsignedFixedPoint16(double value)
{
    const double v = clampUnit(value);
    // 1.0 * 65536 would wrap to 0 and turn full pressure into none. Below that, 0.5 gives 0x8000
    // and -0.25 gives 0xC000.
    if (v == 1.0)
        return 0xFFFF;
    // |v * 65536| < 65536 here, so the conversion is defined; negatives wrap like a u16 store.
    return static_cast<uint16_t>(static_cast<int32_t>(std::trunc(v * 65536.0)));
}

int16_t toSignedFixedPoint16(double value)
{
    const double v = clampUnit(value);
    // 1.0 * 32768 is one more than an int16_t can hold, while -1.0 gives -32768, which just fits.
    if (v == 1.0)
        return 0x7FFF;
    return static_cast<int16_t>(std::trunc(v * 32768.0));
}

uint32_t toPositionU32(double value)
{
    // Converting a value of -1 or less to an unsigned type is undefined, so negatives stop here. A
    // position of 12.9 becomes 12.
    if (std::isnan(value) || value <= 0)
        return 0;
    // Also catches infinity.
    if (value >= double(std::numeric_limits<uint32_t>::max()))
        return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(value);
}

uint16_t toSizeU16(int value)
{
    // Clamping turns 70000 into 65535, where a bare cast would give 4464.
    return static_cast<uint16_t>(std::clamp(value, 0, 0xFFFF));
}

QByteArray encodeInjectKeyCode(KeyAction action, uint32_t keyCode, uint32_t repeat,
                               uint32_t metaState)
{
    return Writer(14)
        .u8(typeByte(ControlMessageType::InjectKeyCode))
        .u8(static_cast<uint8_t>(action))
        .be<uint32_t>(keyCode)
        .be<uint32_t>(repeat)
        .be<uint32_t>(metaState)
        .take();
}

QByteArray encodeInjectText(const QString &text)
{
    // The length field counts UTF-8 bytes, not characters: a single é is sent with length 2, 7
    // bytes in all.
    const QByteArray utf8 = text.toUtf8();
    return Writer(5 + utf8.size())
        .u8(typeByte(ControlMessageType::InjectText))
        .be<uint32_t>(uint32_t(utf8.size()))
        .bytes(utf8)
        .take();
}

QByteArray encodeInjectTouch(const TouchMessage &m)
{
    // 1 + 1 + 8 + 4 + 4 + 2 + 2 + 2 + 4 + 4 bytes.
    return Writer(32)
        .u8(typeByte(ControlMessageType::InjectTouch))
        .u8(static_cast<uint8_t>(m.action))
        .be<int64_t>(m.pointerId)
        .be<uint32_t>(toPositionU32(m.pointerX))
        .be<uint32_t>(toPositionU32(m.pointerY))
        .be<uint16_t>(toSizeU16(m.screenWidth))
        .be<uint16_t>(toSizeU16(m.screenHeight))
        .be<uint16_t>(toUnsignedFixedPoint16(m.pressure))
        .be<uint32_t>(m.actionButton)
        .be<uint32_t>(m.buttons)
        .take();
}

QByteArray encodeInjectScroll(const ScrollMessage &m)
{
    // 1 + 4 + 4 + 2 + 2 + 2 + 2 + 4 bytes.
    return Writer(21)
        .u8(typeByte(ControlMessageType::InjectScroll))
        .be<uint32_t>(toPositionU32(m.pointerX))
        .be<uint32_t>(toPositionU32(m.pointerY))
        .be<uint16_t>(toSizeU16(m.screenWidth))
        .be<uint16_t>(toSizeU16(m.screenHeight))
        .be<int16_t>(toSignedFixedPoint16(m.scrollX))
        .be<int16_t>(toSignedFixedPoint16(m.scrollY))
        .be<int32_t>(m.buttons)
        .take();
}

QByteArray encodeBackOrScreenOn(KeyAction action)
{
    return Writer(2)
        .u8(typeByte(ControlMessageType::BackOrScreenOn))
        .u8(static_cast<uint8_t>(action))
        .take();
}

QByteArray encodeSetScreenPowerMode(ScreenPowerMode mode)
{
    return Writer(2)
        .u8(typeByte(ControlMessageType::SetScreenPowerMode))
        .u8(static_cast<uint8_t>(mode))
        .take();
}

QByteArray encodeGetClipboard(CopyKey copyKey)
{
    return Writer(2)
        .u8(typeByte(ControlMessageType::GetClipboard))
        .u8(static_cast<uint8_t>(copyKey))
        .take();
}

QByteArray encodeTypeOnly(ControlMessageType type)
{
    // Meant for types that carry no fields; the type passed in is not checked.
    return Writer(1).u8(typeByte(type)).take();
}

QByteArray encodeSetClipboard(uint64_t sequence, bool paste, const QString &content)
{
    const QByteArray utf8 = content.toUtf8();
    // The fixed part is type 1, sequence 8, paste flag 1 and length 4, so the text "ab" makes 16
    // bytes.
    return Writer(14 + utf8.size())
        .u8(typeByte(ControlMessageType::SetClipboard))
        .be<uint64_t>(sequence)
        .u8(paste ? 1 : 0)
        .be<uint32_t>(uint32_t(utf8.size()))
        .bytes(utf8)
        .take();
}

} // namespace vexmira::control
