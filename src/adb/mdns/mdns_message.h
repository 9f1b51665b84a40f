#pragma once
// Multicast DNS messages (RFC 6762, 6763): the questions and records that DNS-based service
// discovery needs (PTR, SRV, TXT, A), read from and written to datagrams.

#include <QByteArray>
#include <QHostAddress>
#include <QList>

#include <cstdint>
#include <optional>

namespace vexmira::adb {

inline constexpr quint16 MdnsPort = 5353;
// The IPv4 group of mDNS, 224.0.0.251.
QHostAddress mdnsGroup();

struct MdnsRecord {
    enum Type : quint16 { A = 1, Ptr = 12, Txt = 16, Srv = 33 };
    QByteArray name;   // dotted, no final dot: "adb-x._adb-tls-connect._tcp.local"
    quint16 type = 0;
    quint32 ttl = 120;
    // Decoded data by type; other types keep none.
    QByteArray target;  // PTR: the instance's full name; SRV: the host name
    quint16 port = 0;   // SRV
    QHostAddress address; // A
    QList<QByteArray> texts; // TXT
};

struct MdnsMessage {
    quint16 id = 0;
    bool response = false;
    QList<QPair<QByteArray, quint16>> questions; // name, type
    QList<MdnsRecord> records; // answers, authorities and additionals together

    QByteArray encode() const;
    // Nothing when the datagram is not a well-formed message: short, a name that runs
    // past the end, a compression pointer loop, more records than fit.
    static std::optional<MdnsMessage> decode(const QByteArray &datagram);
};

} // namespace vexmira::adb
