#include "adb/adb_packet.h"

#include <QtEndian>

namespace vexmira::adb {

AdbPacket AdbPacket::make(uint32_t command, uint32_t arg0, uint32_t arg1, QByteArray payload,
                          bool withChecksum)
{
    AdbPacket p;
    p.command = command;
    p.arg0 = arg0;
    p.arg1 = arg1;
    p.payloadLength = static_cast<uint32_t>(payload.size());
    p.checksum = withChecksum ? checksumOf(payload) : 0;
    p.magic = command ^ 0xFFFFFFFFu;
    p.payload = std::move(payload);
    return p;
}

uint32_t AdbPacket::checksumOf(const QByteArray &payload)
{
    uint32_t sum = 0;
    for (char c : payload)
        sum += static_cast<uint8_t>(c);
    return sum;
}

QByteArray AdbPacket::encodeHeader() const
{
    QByteArray out(HeaderSize, Qt::Uninitialized);
    auto *d = reinterpret_cast<uchar *>(out.data());
    qToLittleEndian<uint32_t>(command, d);
    qToLittleEndian<uint32_t>(arg0, d + 4);
    qToLittleEndian<uint32_t>(arg1, d + 8);
    qToLittleEndian<uint32_t>(payloadLength, d + 12);
    qToLittleEndian<uint32_t>(checksum, d + 16);
    qToLittleEndian<uint32_t>(magic, d + 20);
    return out;
}

std::optional<AdbPacket> AdbPacket::decodeHeader(const QByteArray &header)
{
    if (header.size() != HeaderSize)
        return std::nullopt;
    const auto *d = reinterpret_cast<const uchar *>(header.constData());
    AdbPacket p;
    p.command = qFromLittleEndian<uint32_t>(d);
    p.arg0 = qFromLittleEndian<uint32_t>(d + 4);
    p.arg1 = qFromLittleEndian<uint32_t>(d + 8);
    p.payloadLength = qFromLittleEndian<uint32_t>(d + 12);
    p.checksum = qFromLittleEndian<uint32_t>(d + 16);
    p.magic = qFromLittleEndian<uint32_t>(d + 20);
    if (p.magic != (p.command ^ 0xFFFFFFFFu))
        return std::nullopt;
    return p;
}

} // namespace vexmira::adb
