// Packet headers and the links that read them: the 24-byte decoder, the TCP link over a
// connected socket and, when the USB part is built, the USB link over a scripted device.
//
// Input: the bytes a phone sends. The TCP link gets them as one byte stream; the USB link
// gets them as bulk-in transfers split in a way that depends on the bytes.
//
// Checked: a header decodes only with the right magic and encodes back to the same bytes;
// every packet a link returns has the payload its header announced, never above the
// negotiated limit; reading ends (normally or with an error) once the phone stops; and no
// allocation follows a length the phone only claims.

#include "adb/adb_packet.h"
#include "adb/tcp/tcp_link.h"
#include "core/error.h"
#include "fuzz_driver.h"

#ifdef VEXMIRA_FUZZ_USB
#include "adb/usb/adb_usb_link.h"
#include "fake_usb_backend.h"
#endif

#include <QCoro/QCoroTask>
#include <QTcpSocket>

#include <cstdio>

#include <sys/socket.h>
#include <unistd.h>

using namespace vexmira;
using namespace vexmira::adb;
using namespace vexmira::fuzz;

namespace {

constexpr uint32_t Limit = 4096;

void checkDecoder(const QByteArray &input)
{
    for (qsizetype at = 0; at + AdbPacket::HeaderSize <= input.size(); ++at) {
        const QByteArray window = input.mid(at, AdbPacket::HeaderSize);
        auto p = AdbPacket::decodeHeader(window);
        const uint32_t command = readLe32(window.constData());
        const uint32_t magic = readLe32(window.constData() + 20);
        FUZZ_CHECK(p.has_value() == (magic == (command ^ 0xFFFFFFFFu)), QStringLiteral("magic rule"));
        if (p)
            FUZZ_CHECK(p->encodeHeader() == window, QStringLiteral("header does not encode back"));
    }
    FUZZ_CHECK(!AdbPacket::decodeHeader(input.left(AdbPacket::HeaderSize - 1)), QStringLiteral("short header"));
}

struct ReadResult {
    int packets = 0;
    bool ended = false;
    QString error;
};

QCoro::Task<void> readAll(AdbLink *link, ReadResult *r)
{
    try {
        for (;;) {
            auto p = co_await link->readPacket();
            if (!p)
                break;
            FUZZ_CHECK(p->payload.size() == qsizetype(p->payloadLength),
                       QStringLiteral("payload %1 bytes, header %2").arg(p->payload.size()).arg(p->payloadLength));
            FUZZ_CHECK(p->payloadLength <= link->maxPayloadLimit(), QStringLiteral("payload above the limit"));
            FUZZ_CHECK(p->magic == (p->command ^ 0xFFFFFFFFu), QStringLiteral("bad magic passed"));
            ++r->packets;
        }
    } catch (const std::exception &e) {
        r->error = errorText(e);
    }
    r->ended = true;
}

void checkTcpLink(const QByteArray &input)
{
    int fds[2];
    FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, QStringLiteral("socketpair"));
    // The phone's side: everything at once, then the end of the stream.
    for (qsizetype at = 0; at < input.size();) {
        const ssize_t n = ::write(fds[1], input.constData() + at, size_t(input.size() - at));
        if (n <= 0)
            break;
        at += n;
    }
    ::shutdown(fds[1], SHUT_WR);
    auto *socket = new QTcpSocket;
    FUZZ_CHECK(socket->setSocketDescriptor(fds[0]), socket->errorString());
    ReadResult r;
    {
        TcpLink link(socket, QStringLiteral("fuzz:1"));
        link.setMaxPayloadLimit(Limit);
        auto task = readAll(&link, &r);
        drain([&] { return r.ended; });
        FUZZ_CHECK(r.ended, QStringLiteral("TCP read did not end after the phone stopped"));
        if (verbose())
            std::printf("tcp: %d packets, then \"%s\"\n", r.packets, qPrintable(r.error));
    }
    ::close(fds[1]);
    drain([] { return false; });
}

#ifdef VEXMIRA_FUZZ_USB
void checkUsbLink(const QByteArray &input)
{
    auto device = std::make_shared<usb::test::FakeUsbDevice>(usb::test::simplePhone());
    device->isOpen = true;
    // Mostly framed as a phone frames it (header, then its payload in one transfer), with
    // some transfers cut elsewhere.
    const std::vector<qsizetype> odd = chunkSizes(input, 2 * Limit);
    size_t next = 0;
    for (qsizetype at = 0; at < input.size();) {
        const uint64_t choice = inputHash(input.mid(at, 8)) % 8;
        qsizetype n = input.size() - at;
        if (choice == 0 && next < odd.size()) {
            n = odd[next++];
        } else if (auto header = AdbPacket::decodeHeader(input.mid(at, AdbPacket::HeaderSize))) {
            device->pushIn(input.mid(at, AdbPacket::HeaderSize));
            at += AdbPacket::HeaderSize;
            n = std::min<qsizetype>(header->payloadLength, input.size() - at);
            if (n == 0)
                continue;
        } else {
            n = std::min<qsizetype>(n, AdbPacket::HeaderSize);
        }
        device->pushIn(input.mid(at, n));
        at += n;
    }
    device->failIn(Error(QStringLiteral("no more input"), ErrorKind::Generic));
    ReadResult r;
    {
        usb::UsbPhone phone(device, usb::UsbFilter::adbDefaults());
        usb::AdbUsbLink link(phone, usb::test::in(1), usb::test::out(2));
        link.setMaxPayloadLimit(Limit);
        auto task = readAll(&link, &r);
        drain([&] { return r.ended; });
        FUZZ_CHECK(r.ended, QStringLiteral("USB read did not end after the phone stopped"));
        if (verbose())
            std::printf("usb: %d packets, then \"%s\"\n", r.packets, qPrintable(r.error));
    }
    drain([] { return false; });
}
#endif

void runOne(const QByteArray &input)
{
    checkDecoder(input);
    checkTcpLink(input);
#ifdef VEXMIRA_FUZZ_USB
    checkUsbLink(input);
#endif
    // Socket read buffers double as data arrives, by timing: allow one doubling of the base.
    checkAllocationsAtMost(size_t(input.size()) * 4 + 1024 * 1024, "packet links");
}

} // namespace

const Target &target()
{
    static const Target t{"packet_header", runOne,
                    {le32(0x4E584E43) + le32(0x01000001) + le32(4096) + le32(0) + le32(0) + le32(~0x4E584E43u),
                     le32(0x45545257) + le32(1) + le32(1) + le32(4) + le32(0) + le32(~0x45545257u),
                     le32(0x59414B4F), le32(~0x59414B4Fu), QByteArray("CNXN"), QByteArray("WRTE")},
                    {Limit, 24}};
    return t;
}

VEXMIRA_FUZZ_MAIN(target)
