// The stream multiplexer's receive loop on whatever packets a phone sends.
//
// Input: one flags byte, then the phone's packets as raw bytes (24-byte headers and
// payloads). Flags: 1 delayed acknowledgement, 2 old protocol version, 4 the phone's OPEN
// of "tcp:1" finds a handler that accepts, 8 that handler refuses, 16 the phone answers the
// host's OPENs itself (else OKAY comes at once from remote id 1000 + local id).
//
// The host opens "shell:a" and "sync:", reads every stream to its end and writes
// 3 x max payload + 1 bytes on each. Checked: nothing the host sends exceeds the negotiated
// payload, nothing waits forever once the phone stops, no stream is left behind, and no
// allocation grows with a length the phone only claims.

#include "harness.h"

#include "core/error.h"

using namespace vexmira;
using namespace vexmira::fuzz;

namespace {

QCoro::Task<void> readToEnd(adb::AdbStreamPtr stream)
{
    qint64 total = 0;
    const QString service = stream->service();
    for (;;) {
        auto chunk = co_await stream->read();
        if (!chunk)
            break;
        FUZZ_CHECK(chunk->size() <= qsizetype(FuzzMaxPayload), QStringLiteral("oversized chunk"));
        total += chunk->size();
    }
    if (verbose())
        std::printf("stream %s: %lld bytes read\n", qPrintable(service), static_cast<long long>(total));
}

QCoro::Task<void> writeSome(adb::AdbStreamPtr stream)
{
    QByteArray data(3 * FuzzMaxPayload + 1, 'w');
    try {
        co_await stream->write(std::move(data));
    } catch (const std::exception &) {
    }
}

QCoro::Task<void> openAndUse(adb::AdbDevice *device, QString service, std::vector<QCoro::Task<void>> *more)
{
    adb::AdbStreamPtr stream;
    try {
        stream = co_await device->createSocket(service);
    } catch (const std::exception &) {
        co_return;
    }
    more->push_back(readToEnd(stream));
    more->push_back(writeSome(stream));
}

void runOne(const QByteArray &input)
{
    const uint8_t flags = input.isEmpty() ? 0 : uint8_t(input[0]);
    ScriptLink::Options linkOptions;
    linkOptions.answerOpens = !(flags & 16);
    Harness h(QStringList{QStringLiteral("shell_v2")}, flags & 1, flags & 2, linkOptions);
    h.link->appendRaw(input.mid(1));

    std::vector<QCoro::Task<void>> more;
    if (flags & 4) {
        const bool refuse = flags & 8;
        auto *list = &more;
        h.device->transport().addReverseTunnel(
            QStringLiteral("tcp:1"), [refuse, list](adb::AdbStreamPtr s) -> QCoro::Task<void> {
                if (refuse)
                    throw Error(QStringLiteral("refused"));
                list->push_back(readToEnd(s));
                list->push_back(writeSome(s));
                co_return;
            });
    }
    h.tasks.push_back(openAndUse(h.device.get(), QStringLiteral("shell:a"), &more));
    h.tasks.push_back(openAndUse(h.device.get(), QStringLiteral("sync:"), &more));

    drain([&] { return h.allDone() && h.device->isDisconnected(); });
    // Tasks started meanwhile must end as well.
    for (auto &t : more)
        h.tasks.push_back(std::move(t));
    more.clear();
    if (verbose())
        std::printf("stream mux: ended with \"%s\"\n", qPrintable(h.device->transport().mux().disconnectError()));
    h.finish("stream mux");
    FUZZ_CHECK(more.empty(), QStringLiteral("a stream was accepted after the connection ended"));
    checkAllocationsAtMost(size_t(input.size()) * 4 + 256 * 1024, "stream mux");
}

} // namespace

const Target &target()
{
    static const Target t{"stream_mux", runOne,
                    {QByteArray("CNXN"), QByteArray("OKAY"), QByteArray("WRTE"), QByteArray("CLSE"),
                     QByteArray("OPEN"), QByteArray("AUTH"), QByteArray("tcp:1\0", 6),
                     le32(0x45545257) + le32(1001) + le32(1), le32(0x59414B4F) + le32(1001) + le32(1)},
                    {FuzzMaxPayload, FuzzDelayedAckWindow, 1000, 1001, 1002}};
    return t;
}

VEXMIRA_FUZZ_MAIN(target)
