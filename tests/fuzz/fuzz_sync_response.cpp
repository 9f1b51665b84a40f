// The phone's answers on a "sync:" stream after a push.
//
// Input: the answer bytes ("OKAY" + 4 bytes, or "FAIL" + length + message, or anything),
// split into WRTE chunks in a way that depends on the bytes; they arrive once the host has
// sent DONE. The host pushes 5,000 bytes twice on the same channel. A hash of the bytes
// chooses whether the phone offers "sendrecv_v2" (SND2) and delayed acknowledgement.
//
// Checked: a push succeeds only on an OKAY answer, the FAIL length is bounded before it is
// read, nothing waits forever, and no allocation follows a length the phone only claims.

#include "harness.h"

#include "core/error.h"

using namespace vexmira;
using namespace vexmira::fuzz;

namespace {

QCoro::Task<void> push(adb::AdbDevice *device, int *succeeded, QString *lastError)
{
    std::unique_ptr<adb::SyncChannel> sync;
    try {
        sync = co_await device->sync();
    } catch (const std::exception &e) {
        *lastError = errorText(e);
        co_return;
    }
    for (int i = 0; i < 2; ++i) {
        adb::SyncWriteOptions o;
        o.filename = QStringLiteral("/data/local/tmp/fuzz.bin");
        o.file = adb::SyncWriteOptions::fromBytes(QByteArray(5000, 'x'));
        o.packetSize = 1000;
        o.mtime = 1;
        try {
            co_await sync->write(std::move(o));
            ++*succeeded;
        } catch (const std::exception &e) {
            *lastError = errorText(e);
            break;
        }
    }
}

void runOne(const QByteArray &input)
{
    const uint64_t flags = inputHash(input);
    QStringList features{QStringLiteral("shell_v2"), QStringLiteral("fixed_push_mkdir")};
    if (flags & 1)
        features << QStringLiteral("sendrecv_v2");
    ScriptLink::Options linkOptions;
    // The phone answers after the host's DONE, as a daemon does.
    linkOptions.releaseAfter = QByteArray("DONE");
    Harness h(features, flags & 2, false, linkOptions);
    qsizetype at = 0;
    for (qsizetype n : chunkSizes(input, FuzzMaxPayload)) {
        h.link->appendStreamData(input.mid(at, n));
        at += n;
    }
    h.link->appendStreamClose();

    int succeeded = 0;
    QString lastError;
    h.tasks.push_back(push(h.device.get(), &succeeded, &lastError));
    h.finish("sync");
    if (verbose())
        std::printf("sync: %d pushes succeeded; last error: %s\n", succeeded, qPrintable(lastError));
    if (succeeded > 0)
        FUZZ_CHECK(input.startsWith("OKAY"), QStringLiteral("a push succeeded without OKAY"));
    checkAllocationsAtMost(size_t(input.size()) * 4 + 256 * 1024, "sync answer");
}

} // namespace

const Target &target()
{
    static const Target t{"sync_response", runOne,
                    {QByteArray("OKAY\0\0\0\0", 8), QByteArray("FAIL"), QByteArray("DONE"),
                     QByteArray("DATA"), QByteArray("FAIL\x05\0\0\0nope!", 13)},
                    {FuzzMaxPayload, 1024 * 1024, 1024 * 1024 + 1}};
    return t;
}

VEXMIRA_FUZZ_MAIN(target)
