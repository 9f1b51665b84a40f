/*
 * Cuts an Annex B payload into NAL units in one pass over its runs of zero bytes, and separately
 * strips the escape bytes from a single unit. The units are views into the payload, which must
 * outlive them; the unescaped bytes are a new array. Malformed input throws from both.
 */
#include "mirror/annex_b.h"

#include "core/error.h"

namespace vexmira::mirror::annexb {

namespace {

[[noreturn]] void invalidData()
{
    throw Error(QStringLiteral("Invalid data"));
}

// Length of the start code at `i` (zeros then a 1), or 0 if none begins there.
qsizetype startCodeAt(QByteArrayView p, qsizetype i)
{
    qsizetype j = i;
    while (j < p.size() && p[j] == 0)
        ++j;
    // 00 00 00 01 gives 4; 00 01 has too few zeros and gives 0.
    if (j - i >= 2 && j < p.size() && p[j] == 1)
        return j + 1 - i;
    return 0;
}

} // namespace

QList<QByteArrayView> splitNalUnits(QByteArrayView payload)
{
    qsizetype pos = startCodeAt(payload, 0);
    if (pos == 0)
        invalidData();
    QList<QByteArrayView> units;
    qsizetype begin = pos;
    while (pos < payload.size()) {
        if (payload[pos] != 0) {
            ++pos;
            continue;
        }
        qsizetype zeros = pos;
        while (zeros < payload.size() && payload[zeros] == 0)
            ++zeros;
        const qsizetype run = zeros - pos;
        if (zeros == payload.size()) { // trailing zero bytes
            if (pos > begin)
                units.append(payload.sliced(begin, pos - begin));
            return units;
        }
        const char next = payload[zeros];
        // In 00 00 01 65 00 00 01 41 the scan begins at 3, finds a run of 2 at 4, emits the byte
        // 65 and goes on from 7.
        if (run >= 2 && next == 1) {
            if (pos > begin)
                units.append(payload.sliced(begin, pos - begin));
            pos = begin = zeros + 1;
            continue;
        }
        if (run >= 3 || (run == 2 && next == 2))
            invalidData();
        pos = zeros;
    }
    if (pos > begin)
        units.append(payload.sliced(begin, pos - begin));
    return units;
}

QByteArray removeEmulationPrevention(QByteArrayView unit)
{
    QByteArray raw;
    raw.reserve(unit.size());
    int zeros = 0;
    for (qsizetype i = 0; i < unit.size(); ++i) {
        const uchar b = uchar(unit[i]);
        if (zeros >= 2 && b == 3) {
            // An escape as the unit's last byte has no follower to check and is simply dropped.
            if (i + 1 < unit.size() && uchar(unit[i + 1]) > 3)
                invalidData();
            // Counting restarts after an escape, so 00 00 03 00 00 03 01 becomes 00 00 00 00 01.
            zeros = 0;
            continue;
        }
        if (zeros >= 2 && b < 3)
            invalidData();
        raw.append(char(b));
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return raw;
}

} // namespace vexmira::mirror::annexb
