/*
 * Builds EBML elements as byte arrays: the ID, a size field that shows its own length, then the
 * payload. The numeric and text kinds only prepare a payload and pass it to element(), so nested
 * elements are made by concatenating finished children and wrapping them.
 */
#include "mirror/recording/ebml.h"

#include "core/error.h"

#include <bit>
#include <cstring>

namespace vexmira::recording::ebml {

namespace {

QByteArray bigEndian(uint64_t value, int width)
{
    QByteArray out(width, '\0');
    for (int i = width - 1; i >= 0; --i) {
        out[i] = char(value & 0xFF);
        value >>= 8;
    }
    return out;
}

int bytesFor(uint64_t value)
{
    int width = 1;
    // Zero still takes one byte, and the bound of 8 keeps the shift below 64 bits.
    while (width < 8 && (value >> (8 * width)) != 0)
        ++width;
    return width;
}

constexpr uint32_t VoidId = 0xEC;

} // namespace

QByteArray id(uint32_t elementId)
{
    return bigEndian(elementId, bytesFor(elementId));
}

QByteArray size(uint64_t value, int width)
{
    if (width < 1 || width > 8 || value > maxSize(width))
        throw Error(QStringLiteral("EBML size %1 does not fit in %2 bytes").arg(value).arg(width));
    QByteArray out = bigEndian(value, width);
    // The marker bit's place tells the width: 300 in 2 bytes is 0x012C, and with 0x40 set becomes
    // 0x41 0x2C.
    out[0] = char(uchar(out[0]) | (0x80 >> (width - 1)));
    return out;
}

QByteArray size(uint64_t value)
{
    int width = 1;
    // 126 fits in one byte but 127 takes two, as its seven bits would be all ones.
    while (value > maxSize(width))
        ++width;
    return size(value, width);
}

QByteArray unknownSize()
{
    return QByteArray::fromHex("01FFFFFFFFFFFFFF");
}

QByteArray element(uint32_t elementId, const QByteArray &payload)
{
    return id(elementId) + size(uint64_t(payload.size())) + payload;
}

QByteArray uintElement(uint32_t elementId, uint64_t value)
{
    return element(elementId, bigEndian(value, bytesFor(value)));
}

QByteArray fixedUintElement(uint32_t elementId, uint64_t value)
{
    return element(elementId, bigEndian(value, 8));
}

QByteArray floatElement(uint32_t elementId, double value)
{
    return element(elementId, bigEndian(std::bit_cast<uint64_t>(value), 8));
}

QByteArray stringElement(uint32_t elementId, const QByteArray &text)
{
    return element(elementId, text);
}

QByteArray voidElement(int totalBytes)
{
    if (totalBytes < 9)
        throw Error(QStringLiteral("A Void element needs at least 9 bytes"));
    // The fixed 8-byte size field leaves totalBytes - 9 for padding: 100 gives 1 + 8 + 91.
    return id(VoidId) + size(uint64_t(totalBytes - 9), 8) + QByteArray(totalBytes - 9, '\0');
}

} // namespace vexmira::recording::ebml
