#pragma once
// EBML element encoding for the Matroska writer: IDs, variable-size integers and the basic
// element kinds. See matroska.md beside this file.

#include <QByteArray>

#include <cstdint>

namespace vexmira::recording::ebml {

// Largest value a size field of `width` bytes can carry (all-ones is reserved for "unknown").
constexpr uint64_t maxSize(int width)
{
    return (uint64_t(1) << (7 * width)) - 2;
}

// The element ID's bytes as written (IDs keep their marker bits, e.g. 0x1A45DFA3).
QByteArray id(uint32_t elementId);

// A size field of exactly `width` bytes (1..8). Fails with vexmira::Error when it does not fit.
QByteArray size(uint64_t value, int width);
// A size field of the fewest bytes that hold `value`.
QByteArray size(uint64_t value);
// The 8-byte "unknown size" field, used while a segment is still growing.
QByteArray unknownSize();

// Whole elements: ID, size, payload.
QByteArray element(uint32_t elementId, const QByteArray &payload);
QByteArray uintElement(uint32_t elementId, uint64_t value);
// An unsigned integer element padded to a fixed 8-byte payload, so it can be rewritten in place.
QByteArray fixedUintElement(uint32_t elementId, uint64_t value);
QByteArray floatElement(uint32_t elementId, double value); // 8-byte IEEE 754
QByteArray stringElement(uint32_t elementId, const QByteArray &text);
// A Void element of exactly `totalBytes` bytes (at least 9: ID, 8-byte size, padding).
QByteArray voidElement(int totalBytes);

} // namespace vexmira::recording::ebml
