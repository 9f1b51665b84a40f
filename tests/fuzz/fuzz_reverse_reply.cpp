// The phone's replies to reverse-tunnel requests.
//
// Input: the reply bytes ("OKAY", "FAIL" + 4 hex digits + message, the port of a "tcp:0"
// forward as 4 hex digits + digits), split into WRTE chunks in a way that depends on them.
// A hash of the bytes chooses the request: add "tcp:0", add "localabstract:x", remove
// "tcp:1", or remove all.
//
// Checked: a failed add leaves no handler behind and a successful one keeps it, a confirmed
// "tcp:" address stays a "tcp:" address, nothing waits forever, and no allocation follows a
// length the phone only claims.

#include "harness.h"

#include "core/error.h"

using namespace vexmira;
using namespace vexmira::fuzz;

namespace {

struct Outcome {
    bool ok = false;
    QString confirmed;
    QString error;
};

QCoro::Task<void> request(adb::AdbDevice *device, int op, Outcome *out)
{
    // A std::function made before any co_await: g++ 12 destroys the conversion inside one
    // twice (coroutine_faults: lambda_argument).
    const adb::ReverseTunnelHandler handler = [](adb::AdbStreamPtr) -> QCoro::Task<void> { co_return; };
    const QString localName = QStringLiteral("localabstract:fuzz");
    try {
        switch (op) {
        case 0:
            out->confirmed = co_await device->reverse().add(QStringLiteral("tcp:0"), handler, localName);
            break;
        case 1:
            out->confirmed = co_await device->reverse().add(QStringLiteral("localabstract:x"), handler, localName);
            break;
        case 2:
            co_await device->reverse().remove(QStringLiteral("tcp:1"));
            break;
        default:
            co_await device->reverse().removeAll();
            break;
        }
        out->ok = true;
    } catch (const std::exception &e) {
        out->error = errorText(e);
    }
}

void runOne(const QByteArray &input)
{
    const int op = int(inputHash(input) % 4);
    Harness h(QStringList(), false, false);
    qsizetype at = 0;
    for (qsizetype n : chunkSizes(input, FuzzMaxPayload)) {
        h.link->appendStreamData(input.mid(at, n));
        at += n;
    }
    h.link->appendStreamClose();

    Outcome outcome;
    h.tasks.push_back(request(h.device.get(), op, &outcome));
    drain([&] { return h.allDone(); });
    if (h.allDone() && op <= 1) {
        const bool registered = h.device->transport().mux().hasReverseTunnel(QStringLiteral("localabstract:fuzz"));
        FUZZ_CHECK(registered == outcome.ok, QStringLiteral("handler registered: %1, add succeeded: %2 (%3)")
                                                 .arg(registered).arg(outcome.ok).arg(outcome.error));
        if (outcome.ok && op == 0)
            FUZZ_CHECK(outcome.confirmed.startsWith(QLatin1String("tcp:")), outcome.confirmed);
    }
    if (verbose())
        std::printf("reverse op %d: %s %s%s\n", op, outcome.ok ? "ok" : "failed:", qPrintable(outcome.confirmed), qPrintable(outcome.error));
    h.finish("reverse");
    checkAllocationsAtMost(size_t(input.size()) * 4 + 256 * 1024, "reverse reply");
}

} // namespace

const Target &target()
{
    static const Target t{"reverse_reply", runOne,
                    {QByteArray("OKAY"), QByteArray("FAIL"), QByteArray("001d"), QByteArray("0005"),
                     QByteArray("ffff"), QByteArray("more than one device/emulator")},
                    {FuzzMaxPayload}};
    return t;
}

VEXMIRA_FUZZ_MAIN(target)
