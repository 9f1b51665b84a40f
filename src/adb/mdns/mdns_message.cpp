#include "adb/mdns/mdns_message.h"

#include <QtEndian>

namespace vexmira::adb {

namespace {

constexpr quint16 ClassIn = 1;
constexpr int MaxNameJumps = 16;

void put16(QByteArray &out, quint16 v)
{
    char b[2];
    qToBigEndian<quint16>(v, b);
    out.append(b, 2);
}

void put32(QByteArray &out, quint32 v)
{
    char b[4];
    qToBigEndian<quint32>(v, b);
    out.append(b, 4);
}

void putName(QByteArray &out, const QByteArray &name)
{
    // An instance name may hold dots of its own only as the first label; service names here
    // never do, so labels are split at every dot but the instance's own (before "._").
    QList<QByteArray> labels;
    const qsizetype service = name.indexOf("._");
    if (service > 0) {
        labels.append(name.left(service));
        labels.append(name.mid(service + 1).split('.'));
    } else {
        labels = name.split('.');
    }
    for (const QByteArray &label : labels) {
        if (label.isEmpty())
            continue;
        const QByteArray cut = label.left(63);
        out.append(char(cut.size()));
        out.append(cut);
    }
    out.append('\0');
}

struct Reader {
    const QByteArray &data;
    qsizetype pos = 0;
    bool ok = true;

    bool need(qsizetype n)
    {
        if (pos + n > data.size())
            ok = false;
        return ok;
    }
    quint16 u16()
    {
        if (!need(2))
            return 0;
        const quint16 v = qFromBigEndian<quint16>(data.constData() + pos);
        pos += 2;
        return v;
    }
    quint32 u32()
    {
        if (!need(4))
            return 0;
        const quint32 v = qFromBigEndian<quint32>(data.constData() + pos);
        pos += 4;
        return v;
    }
    // A name at `at`, following compression pointers; `end` receives where it ends in place.
    QByteArray nameAt(qsizetype at, qsizetype *end)
    {
        QByteArray name;
        int jumps = 0;
        bool jumped = false;
        for (;;) {
            if (at >= data.size()) {
                ok = false;
                return {};
            }
            const uchar length = uchar(data[at]);
            if ((length & 0xc0) == 0xc0) {
                if (at + 1 >= data.size() || ++jumps > MaxNameJumps) {
                    ok = false;
                    return {};
                }
                if (!jumped && end)
                    *end = at + 2;
                jumped = true;
                at = ((length & 0x3f) << 8) | uchar(data[at + 1]);
                continue;
            }
            if (length & 0xc0) {
                ok = false;
                return {};
            }
            if (length == 0) {
                if (!jumped && end)
                    *end = at + 1;
                return name;
            }
            if (at + 1 + length > data.size() || name.size() > 255) {
                ok = false;
                return {};
            }
            if (!name.isEmpty())
                name.append('.');
            name.append(data.constData() + at + 1, length);
            at += 1 + length;
        }
    }
    QByteArray name()
    {
        qsizetype end = pos;
        QByteArray n = nameAt(pos, &end);
        pos = end;
        return n;
    }
};

} // namespace

QHostAddress mdnsGroup()
{
    return QHostAddress(QStringLiteral("224.0.0.251"));
}

QByteArray MdnsMessage::encode() const
{
    QByteArray out;
    put16(out, id);
    put16(out, response ? 0x8400 : 0); // a response is authoritative
    put16(out, quint16(questions.size()));
    put16(out, quint16(records.size()));
    put16(out, 0);
    put16(out, 0);
    for (const auto &[name, type] : questions) {
        putName(out, name);
        put16(out, type);
        put16(out, ClassIn);
    }
    for (const MdnsRecord &r : records) {
        putName(out, r.name);
        put16(out, r.type);
        put16(out, ClassIn);
        put32(out, r.ttl);
        QByteArray data;
        switch (r.type) {
        case MdnsRecord::Ptr: putName(data, r.target); break;
        case MdnsRecord::Srv:
            put16(data, 0);
            put16(data, 0);
            put16(data, r.port);
            putName(data, r.target);
            break;
        case MdnsRecord::A: put32(data, r.address.toIPv4Address()); break;
        case MdnsRecord::Txt:
            for (const QByteArray &t : r.texts) {
                data.append(char(std::min<qsizetype>(t.size(), 255)));
                data.append(t.left(255));
            }
            if (r.texts.isEmpty())
                data.append('\0');
            break;
        default: break;
        }
        put16(out, quint16(data.size()));
        out.append(data);
    }
    return out;
}

std::optional<MdnsMessage> MdnsMessage::decode(const QByteArray &datagram)
{
    Reader in{datagram};
    MdnsMessage m;
    m.id = in.u16();
    m.response = (in.u16() & 0x8000) != 0;
    const quint16 questions = in.u16();
    const int records = in.u16() + in.u16() + in.u16();
    // Each question takes at least 5 bytes and each record 11: no more than the datagram holds.
    if (!in.ok || questions * 5 + records * 11 > datagram.size())
        return std::nullopt;
    for (int i = 0; i < questions && in.ok; ++i) {
        const QByteArray name = in.name();
        const quint16 type = in.u16();
        in.u16();
        m.questions.append({name, type});
    }
    for (int i = 0; i < records && in.ok; ++i) {
        MdnsRecord r;
        r.name = in.name();
        r.type = in.u16();
        in.u16();
        r.ttl = in.u32();
        const quint16 length = in.u16();
        if (!in.need(length))
            break;
        const qsizetype start = in.pos;
        switch (r.type) {
        case MdnsRecord::Ptr: r.target = in.nameAt(start, nullptr); break;
        case MdnsRecord::Srv:
            if (length >= 7) {
                r.port = qFromBigEndian<quint16>(datagram.constData() + start + 4);
                r.target = in.nameAt(start + 6, nullptr);
            }
            break;
        case MdnsRecord::A:
            if (length == 4)
                r.address = QHostAddress(qFromBigEndian<quint32>(datagram.constData() + start));
            break;
        case MdnsRecord::Txt:
            for (qsizetype p = start; p < start + length;) {
                const int n = uchar(datagram[p]);
                if (p + 1 + n > start + length)
                    break;
                if (n > 0)
                    r.texts.append(datagram.mid(p + 1, n));
                p += 1 + n;
            }
            break;
        default: break;
        }
        in.pos = start + length;
        m.records.append(r);
    }
    if (!in.ok)
        return std::nullopt;
    return m;
}

} // namespace vexmira::adb
