// The handshake on whatever a phone answers: CNXN (version, maximum payload, banner) and
// AUTH packets, and the banner text parser on its own.
//
// Input: the phone's packets as raw bytes. The host runs the whole handshake with one stored
// key; what follows a successful handshake goes to the stream multiplexer.
//
// Checked: the banner parser never fails; a connection comes up only after a CNXN and
// takes the lower of both sides' version and payload, which also bounds what the link
// accepts; nothing waits forever once the phone stops; and no allocation follows a length
// the phone only claims.

#include "adb/adb_connection.h"
#include "adb/adb_key_store.h"
#include "adb/adb_rsa_key.h"
#include "adb/device_banner.h"
#include "core/error.h"
#include "fuzz_driver.h"
#include "script_link.h"

#include <QTemporaryDir>

#include <cstdio>

using namespace vexmira;
using namespace vexmira::adb;
using namespace vexmira::fuzz;

namespace {

struct Keys {
    QTemporaryDir dir;
    std::unique_ptr<AdbKeyStore> store;
    Keys()
    {
        store = std::make_unique<AdbKeyStore>(dir.path() + QStringLiteral("/Velto"));
        store->appendKey(AdbRsaKey::generate().toPkcs8());
    }
};

Keys &keys()
{
    static Keys k;
    return k;
}

struct Outcome {
    bool done = false;
    std::unique_ptr<AdbConnection> connection;
    QString error;
};

QCoro::Task<void> handshake(std::shared_ptr<ScriptLink> link, Outcome *out)
{
    try {
        out->connection = co_await authenticate(link, *keys().store);
    } catch (const std::exception &e) {
        out->error = errorText(e);
    }
    out->done = true;
}

void runOne(const QByteArray &input)
{
    const DeviceBanner parsed = DeviceBanner::parse(QString::fromUtf8(input));
    for (const QString &f : parsed.features)
        FUZZ_CHECK(!f.isEmpty() && !f.contains(QLatin1Char(',')), f);

    ScriptLink::Options options;
    options.hostMaxPayload = AdbMaxPayloadSize;
    auto link = std::make_shared<ScriptLink>(options);
    link->appendRaw(input);
    Outcome out;
    auto task = handshake(link, &out);
    drain([&] { return out.done; });
    FUZZ_CHECK(out.done, QStringLiteral("the handshake still waits once the phone stopped"));
    if (verbose())
        std::printf("handshake: %s\n", out.connection ? "connected" : qPrintable(out.error));
    if (out.connection) {
        AdbConnection &c = *out.connection;
        FUZZ_CHECK(c.protocolVersion() <= AdbProtocolVersion, QStringLiteral("version"));
        FUZZ_CHECK(c.maxPayloadSize() <= AdbMaxPayloadSize, QStringLiteral("max payload %1").arg(c.maxPayloadSize()));
        FUZZ_CHECK(link->maxPayloadLimit() == c.maxPayloadSize(), QStringLiteral("link limit"));
        FUZZ_CHECK(c.mux().options().maxPayloadSize == c.maxPayloadSize(), QStringLiteral("mux limit"));
        std::shared_ptr<StreamMux> mux = c.mux().shared_from_this();
        drain([&] { return mux->isDisconnected(); });
        FUZZ_CHECK(mux->isDisconnected(), QStringLiteral("the connection did not end with the input"));
        out.connection.reset();
        drain([] { return false; });
    }
    checkAllocationsAtMost(size_t(input.size()) * 4 + 1024 * 1024, "handshake");
}

} // namespace

const Target &target()
{
    static const Target t{"banner", runOne,
                    {le32(0x4E584E43), le32(~0x4E584E43u), le32(0x48545541), le32(~0x48545541u),
                     QByteArray("device::"), QByteArray("ro.product.name="), QByteArray("ro.product.model="),
                     QByteArray("ro.product.device="), QByteArray("features="), QByteArray("delayed_ack"),
                     QByteArray("shell_v2"), QByteArray("::"), QByteArray(";")},
                    {0x01000000, 0x01000001, 4096, 1048576, 1048577, 20}};
    keys();
    return t;
}

VEXMIRA_FUZZ_MAIN(target)
