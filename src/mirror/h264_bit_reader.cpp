/*
 * Turns a byte view into fixed-width and variable-length numbers, moving one shared bit position
 * forward. The code readers and the scaling list skipper all go through bits(), so its bounds
 * check covers them too.
 */
#include "mirror/h264_bit_reader.h"

#include "core/error.h"

namespace vexmira::mirror {

namespace {
[[noreturn]] void invalidData()
{
    throw Error(QStringLiteral("Invalid data"));
}
} // namespace

uint32_t H264BitReader::bits(int count)
{
    if (_bit + count > _data.size() * 8)
        invalidData();
    uint64_t value = 0;
    for (int i = 0; i < count; ++i, ++_bit) {
        const uchar byte = uchar(_data[_bit / 8]);
        value = (value << 1) | ((byte >> (7 - _bit % 8)) & 1);
    }
    return uint32_t(value);
}

uint32_t H264BitReader::ue()
{
    int leadingZeros = 0;
    while (bits(1) == 0) {
        if (++leadingZeros > 31)
            invalidData();
    }
    if (leadingZeros == 0)
        return 0;
    // Bits 00101 are two zeros, the one, then 01: 4 - 1 + 1 = 4.
    return uint32_t((uint64_t(1) << leadingZeros) - 1 + bits(leadingZeros));
}

int32_t H264BitReader::se()
{
    const uint32_t k = ue();
    // Odd codes are positive, even ones negative or zero: 3 gives 2, 4 gives -2.
    const int64_t magnitude = (int64_t(k) + 1) / 2;
    return int32_t(k % 2 ? magnitude : -magnitude);
}

// scaling_list() of the standard: only the delta codes are in the bit stream; the values
// themselves are of no use here.
void H264BitReader::skipScalingList(int size)
{
    int last = 8;
    int next = 8;
    for (int j = 0; j < size; ++j) {
        // After next becomes 0 the list holds no more codes; reading on would eat the following
        // field.
        if (next != 0) {
            const int32_t delta = se();
            if (delta < -128 || delta > 127)
                invalidData();
            next = (last + delta + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
}

} // namespace vexmira::mirror
