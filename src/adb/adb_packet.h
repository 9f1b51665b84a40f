#pragma once
// ADB packets: a 24-byte little-endian header and a payload. See packet.md beside this file.

#include <QByteArray>

#include <cstdint>
#include <optional>

namespace vexmira::adb {

enum class AdbCommand : uint32_t {
    Auth = 0x48545541,    // AUTH
    Close = 0x45534C43,   // CLSE
    Connect = 0x4E584E43, // CNXN
    Okay = 0x59414B4F,    // OKAY
    Open = 0x4E45504F,    // OPEN
    Write = 0x45545257,   // WRTE
    StartTls = 0x534C5453, // STLS
};

struct AdbPacket {
    static constexpr int HeaderSize = 24;

    uint32_t command = 0;
    uint32_t arg0 = 0;
    uint32_t arg1 = 0;
    uint32_t payloadLength = 0; // set from payload by whoever writes the packet
    uint32_t checksum = 0;
    uint32_t magic = 0;
    QByteArray payload;

    // A packet with magic = command ^ 0xFFFFFFFF and the payload's length; the checksum is
    // the payload byte sum when withChecksum is set, else 0.
    static AdbPacket make(uint32_t command, uint32_t arg0, uint32_t arg1, QByteArray payload,
                          bool withChecksum);
    static AdbPacket make(AdbCommand command, uint32_t arg0, uint32_t arg1, QByteArray payload,
                          bool withChecksum)
    {
        return make(static_cast<uint32_t>(command), arg0, arg1, std::move(payload), withChecksum);
    }

    // Sum of the payload bytes, each taken as 0..255, modulo 2^32.
    static uint32_t checksumOf(const QByteArray &payload);

    // The 24 header bytes, with payloadLength as stored in the packet.
    QByteArray encodeHeader() const;

    // Decodes a header. Returns nothing unless `header` is exactly 24 bytes and its magic is
    // command ^ 0xFFFFFFFF. The payload stays empty; payloadLength tells how much follows.
    static std::optional<AdbPacket> decodeHeader(const QByteArray &header);

    bool is(AdbCommand c) const { return command == static_cast<uint32_t>(c); }
};

} // namespace vexmira::adb
