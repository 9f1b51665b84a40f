// Shell protocol v2 packets on a command's stream, as a phone may send them.
//
// Input: the bytes of the stream (5-byte headers id + length, then data), split into WRTE
// chunks of at most the negotiated payload in a way that depends on the bytes. A hash of the
// bytes chooses delayed acknowledgement and whether the phone closes the stream at the end.
//
// Checked: the outputs never carry more than arrived, the exit code is a byte, nothing
// waits forever, and no allocation follows a length field the phone did not back with data.

#include "harness.h"

#include "adb/adb_process.h"
#include "core/error.h"

using namespace vexmira;
using namespace vexmira::fuzz;

namespace {

QCoro::Task<void> drainOutput(adb::AdbProcessPtr p, bool standardOutput, qint64 *total)
{
    for (;;) {
        std::optional<QByteArray> chunk;
        if (standardOutput)
            chunk = co_await p->readStdout();
        else
            chunk = co_await p->readStderr();
        if (!chunk)
            co_return;
        *total += chunk->size();
    }
}

QCoro::Task<void> runCommand(adb::AdbDevice *device, qint64 *received, int *exitCode)
{
    adb::AdbProcessPtr p;
    try {
        p = co_await device->subprocess().spawn(QStringLiteral("echo hi"));
    } catch (const std::exception &) {
        co_return;
    }
    auto out = drainOutput(p, true, received);
    auto err = drainOutput(p, false, received);
    try {
        co_await p->resize(80, 25);
        QByteArray input("typed\n");
        co_await p->writeStdin(std::move(input));
    } catch (const std::exception &) {
    }
    co_await out;
    co_await err;
    try {
        *exitCode = co_await p->exit();
    } catch (const std::exception &) {
        *exitCode = -1;
    }
}

void runOne(const QByteArray &input)
{
    const uint64_t hash = inputHash(input);
    const bool delayedAck = hash & 1;
    Harness h(QStringList{QStringLiteral("shell_v2")}, delayedAck, false);
    qsizetype at = 0;
    for (qsizetype n : chunkSizes(input, FuzzMaxPayload)) {
        h.link->appendStreamData(input.mid(at, n));
        at += n;
    }
    if (!(hash & 2))
        h.link->appendStreamClose();

    qint64 received = 0;
    int exitCode = -2;
    h.tasks.push_back(runCommand(h.device.get(), &received, &exitCode));
    h.finish("shell v2");
    if (verbose())
        std::printf("shell: %lld output bytes, exit %d\n", static_cast<long long>(received), exitCode);
    FUZZ_CHECK(received <= input.size(), QStringLiteral("%1 output bytes from %2 input bytes").arg(received).arg(input.size()));
    FUZZ_CHECK(exitCode >= -2 && exitCode <= 255, QStringLiteral("exit code %1").arg(exitCode));
    checkAllocationsAtMost(size_t(input.size()) * 4 + 256 * 1024, "shell v2");
}

} // namespace

const Target &target()
{
    static const Target t{"shell_v2", runOne,
                    {QByteArray("\x01\x05\x00\x00\x00", 5), QByteArray("\x02\x03\x00\x00\x00", 5),
                     QByteArray("\x03\x01\x00\x00\x00\x07", 6), QByteArray("\x05\x00\x00\x00\x00", 5)},
                    {FuzzMaxPayload, 16 * 1024 * 1024}};
    return t;
}

VEXMIRA_FUZZ_MAIN(target)
