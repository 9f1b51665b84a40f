// vexmira-phonesim: a simulated Android phone for tests, benchmarks and demos.
#include "event_log.h"
#include "phone_screen.h"
#include "phone_simulator.h"
#include "wireless_debugging.h"

#include <QCommandLineParser>
#include <QDir>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTextStream>

#include <csignal>
#include <malloc.h>
#include <cstdio>
#include <unistd.h>

using namespace vexmira::phonesim;

namespace {

bool parseSize(const QString &text, QSize &out)
{
    const QStringList parts = text.split(u'x');
    bool okW = false, okH = false;
    if (parts.size() != 2)
        return false;
    const int w = parts[0].toInt(&okW), h = parts[1].toInt(&okH);
    if (!okW || !okH || w < 64 || h < 64 || w > 8192 || h > 8192)
        return false;
    out = QSize(w, h);
    return true;
}

int fail(const QString &message)
{
    std::fprintf(stderr, "vexmira-phonesim: %s\n", qPrintable(message));
    return 2;
}

// Commands on standard input, one per line: "clipboard TEXT" (the phone copies TEXT),
// "key NAME" (a key press as `input keyevent NAME`), "rotate", "quit"; and faults: "drop"
// (every connection ends), "offline MS" (dropped, and unreachable for MS milliseconds),
// "revoke" (the user revokes the approved keys; the connections end),
// "cut-video" and "corrupt-video" (on every running mirroring server); with wireless
// debugging, "move-tls-port" (its TLS port moves to another free port) and "pairing-code
// CODE" (from now on CODE pairs) and "qr TEXT" (the phone scanned the host's QR code).
void handleCommand(PhoneSimulator &phone, const QString &line)
{
    const QString command = line.section(u' ', 0, 0);
    const QString argument = line.section(u' ', 1);
    if (command == QStringLiteral("clipboard"))
        phone.setClipboard(argument);
    else if (command == QStringLiteral("key") && PhoneScreen::keyCodeFromName(argument) >= 0)
        phone.pressKey(PhoneScreen::keyCodeFromName(argument), false);
    else if (command == QStringLiteral("rotate"))
        phone.screen().rotate();
    else if (command == QStringLiteral("drop"))
        phone.dropConnections();
    else if (command == QStringLiteral("revoke"))
        phone.revokeKeys();
    else if (command == QStringLiteral("offline"))
        phone.goOffline(argument.toInt());
    else if (command == QStringLiteral("cut-video"))
        phone.injectVideoFault(PhoneSimulator::VideoFault::Cut);
    else if (command == QStringLiteral("corrupt-video"))
        phone.injectVideoFault(PhoneSimulator::VideoFault::Corrupt);
    else if (command == QStringLiteral("install-failure"))
        phone.setInstallFailure(argument);
    else if (command == QStringLiteral("move-tls-port") && phone.wirelessDebugging()) {
        phone.wirelessDebugging()->moveTlsPort();
        std::printf("tls on %s\n", qPrintable(phone.wirelessDebugging()->tlsAddress()));
        std::fflush(stdout);
    } else if (command == QStringLiteral("qr") && phone.wirelessDebugging()) {
        if (!phone.wirelessDebugging()->scanQrCode(argument))
            std::fprintf(stderr, "vexmira-phonesim: not a pairing QR code: %s\n", qPrintable(argument));
    } else if (command == QStringLiteral("pairing-code") && phone.wirelessDebugging())
        phone.wirelessDebugging()->setCode(argument);
    else if (command == QStringLiteral("quit"))
        QCoreApplication::quit();
    else if (!command.isEmpty())
        std::fprintf(stderr, "vexmira-phonesim: unknown command: %s\n", qPrintable(command));
}

} // namespace

int main(int argc, char **argv)
{
    // Memory freed stays with the process for reuse instead of going back to the system:
    // each pushed file (64 MiB in the push bench) otherwise came in fresh pages, one page
    // fault each 4 KiB, half of this phone's CPU time in a push.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    // Drawing text needs a font database; no window is ever shown.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vexmira-phonesim"));
    std::signal(SIGPIPE, SIG_IGN);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A simulated Android phone speaking ADB over TCP"));
    parser.addHelpOption();
    const QList<QCommandLineOption> options{
        {QStringLiteral("tcp"), QStringLiteral("Listen on HOST:PORT (port 0: any free port)."), QStringLiteral("HOST:PORT")},
        {QStringLiteral("banner-product"), QStringLiteral("ro.product.name in the banner."), QStringLiteral("NAME")},
        {QStringLiteral("banner-model"), QStringLiteral("ro.product.model in the banner."), QStringLiteral("NAME")},
        {QStringLiteral("banner-device"), QStringLiteral("ro.product.device in the banner."), QStringLiteral("NAME")},
        {QStringLiteral("features"), QStringLiteral("Comma-separated banner features."), QStringLiteral("LIST")},
        {QStringLiteral("protocol-version"), QStringLiteral("0x01000000 or 0x01000001."), QStringLiteral("VERSION")},
        {QStringLiteral("max-payload"), QStringLiteral("Largest payload announced (bytes)."), QStringLiteral("N")},
        {QStringLiteral("auth"), QStringLiteral("none, accept or reject."), QStringLiteral("MODE")},
        {QStringLiteral("auth-delay"), QStringLiteral("Milliseconds before a new key is approved."), QStringLiteral("MS")},
        {QStringLiteral("trusted-keys"), QStringLiteral("File of approved host keys."), QStringLiteral("FILE")},
        {QStringLiteral("no-delayed-ack"), QStringLiteral("Leave delayed_ack out of the banner.")},
        {QStringLiteral("size"), QStringLiteral("Display size in portrait, WxH."), QStringLiteral("WxH")},
        {QStringLiteral("events"), QStringLiteral("Write a JSON line per event to FILE."), QStringLiteral("FILE")},
        {QStringLiteral("fault-refuse-reverse"), QStringLiteral("Refuse reverse tunnels (more than one device/emulator).")},
        {QStringLiteral("fault-close-after"), QStringLiteral("Close the link after sending N packets."), QStringLiteral("N")},
        {QStringLiteral("fault-bad-magic"), QStringLiteral("Send a header with a wrong magic after the first stream opens.")},
        {QStringLiteral("fault-unknown-command"), QStringLiteral("Send this command code (hex) after the first stream opens."), QStringLiteral("HEX")},
        {QStringLiteral("fault-ack-delay"), QStringLiteral("Delay every data acknowledgement by MS."), QStringLiteral("MS")},
        {QStringLiteral("fault-reverse-refusal"), QStringLiteral("Refuse reverse services with TEXT (CLSE: refuse to open them)."), QStringLiteral("TEXT")},
        {QStringLiteral("fault-video-delay"), QStringLiteral("Start the video MS after the sound."), QStringLiteral("MS")},
        {QStringLiteral("fault-refuse-push"), QStringLiteral("Refuse every pushed file (read-only storage).")},
        {QStringLiteral("fault-server-exit"), QStringLiteral("The mirroring server exits before it connects.")},
        {QStringLiteral("fault-audio-disabled"), QStringLiteral("The audio socket answers \"disabled\" (codec id 0).")},
        {QStringLiteral("fault-audio-error"), QStringLiteral("The audio socket answers \"error\" (codec id 1).")},
        {QStringLiteral("fault-no-opus"), QStringLiteral("No Opus encoder: opus sound fails with the server's line, aac is served.")},
        {QStringLiteral("fault-no-frames"), QStringLiteral("The video socket carries its codec header, then no frame.")},
        {QStringLiteral("wireless"), QStringLiteral("Wireless debugging: a pairing port and a TLS port on the --tcp host.")},
        {QStringLiteral("mdns"), QStringLiteral("Advertise the wireless debugging ports over mDNS (only inside a network namespace of a test).")},
        {QStringLiteral("pairing-code"), QStringLiteral("The pairing code (default: six random digits)."), QStringLiteral("CODE")},
        {QStringLiteral("fault-server-says"), QStringLiteral("The mirroring server prints LINE once connected (repeatable)."), QStringLiteral("LINE")},
        {QStringLiteral("fault-server-ends"), QStringLiteral("... and then exits.")},
        {QStringLiteral("fault-video-header"), QStringLiteral("The video socket's codec header as 24 hex digits."), QStringLiteral("HEX")},
        {QStringLiteral("fault-install"), QStringLiteral("Fail every pm install with REASON (e.g. INSTALL_FAILED_VERSION_DOWNGRADE)."), QStringLiteral("REASON")},
    };
    parser.addOptions(options);
    parser.process(app);

    SimulatorOptions o;
    if (parser.isSet(QStringLiteral("banner-product")))
        o.product = parser.value(QStringLiteral("banner-product"));
    if (parser.isSet(QStringLiteral("banner-model")))
        o.model = parser.value(QStringLiteral("banner-model"));
    if (parser.isSet(QStringLiteral("banner-device")))
        o.device = parser.value(QStringLiteral("banner-device"));
    if (parser.isSet(QStringLiteral("features")))
        o.features = parser.value(QStringLiteral("features")).split(u',', Qt::SkipEmptyParts);
    if (parser.isSet(QStringLiteral("protocol-version"))) {
        const QString v = parser.value(QStringLiteral("protocol-version")).toLower();
        if (v != QStringLiteral("0x01000000") && v != QStringLiteral("0x01000001"))
            return fail(QStringLiteral("--protocol-version must be 0x01000000 or 0x01000001"));
        o.protocolVersion = v.mid(2).toUInt(nullptr, 16);
    }
    bool ok = true;
    if (parser.isSet(QStringLiteral("max-payload"))) {
        o.maxPayload = parser.value(QStringLiteral("max-payload")).toUInt(&ok);
        if (!ok || o.maxPayload < 1024 || o.maxPayload > 16 * 1024 * 1024)
            return fail(QStringLiteral("--max-payload must be 1024..16777216"));
    }
    const QString auth = parser.value(QStringLiteral("auth"));
    if (auth == QStringLiteral("accept"))
        o.auth = AuthMode::Accept;
    else if (auth == QStringLiteral("reject"))
        o.auth = AuthMode::Reject;
    else if (!auth.isEmpty() && auth != QStringLiteral("none"))
        return fail(QStringLiteral("--auth must be none, accept or reject"));
    if (parser.isSet(QStringLiteral("auth-delay")))
        o.authApproveDelayMs = std::max(0, parser.value(QStringLiteral("auth-delay")).toInt());
    o.trustedKeysFile = parser.isSet(QStringLiteral("trusted-keys"))
                            ? parser.value(QStringLiteral("trusted-keys"))
                            : QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                                  + QStringLiteral("/adb_keys");
    o.delayedAck = !parser.isSet(QStringLiteral("no-delayed-ack"));
    if (parser.isSet(QStringLiteral("size")) && !parseSize(parser.value(QStringLiteral("size")), o.screenSize))
        return fail(QStringLiteral("--size must be WxH, each 64..8192"));
    o.eventsFile = parser.value(QStringLiteral("events"));
    o.faults.refuseReverse = parser.isSet(QStringLiteral("fault-refuse-reverse"));
    o.faults.closeAfterPackets = parser.value(QStringLiteral("fault-close-after")).toInt();
    o.faults.badMagic = parser.isSet(QStringLiteral("fault-bad-magic"));
    o.faults.unknownCommand = parser.value(QStringLiteral("fault-unknown-command")).toUInt(nullptr, 16);
    o.faults.ackDelayMs = parser.value(QStringLiteral("fault-ack-delay")).toInt();
    o.faults.reverseRefusal = parser.value(QStringLiteral("fault-reverse-refusal"));
    o.faults.videoDelayMs = parser.value(QStringLiteral("fault-video-delay")).toInt();
    o.faults.refusePush = parser.isSet(QStringLiteral("fault-refuse-push"));
    o.faults.serverExitEarly = parser.isSet(QStringLiteral("fault-server-exit"));
    o.faults.audioDisabled = parser.isSet(QStringLiteral("fault-audio-disabled"));
    o.faults.audioError = parser.isSet(QStringLiteral("fault-audio-error"));
    o.faults.noVideoFrames = parser.isSet(QStringLiteral("fault-no-frames"));
    o.faults.noOpus = parser.isSet(QStringLiteral("fault-no-opus"));
    o.faults.installFailure = parser.value(QStringLiteral("fault-install"));
    o.faults.videoHeader = QByteArray::fromHex(parser.value(QStringLiteral("fault-video-header")).toLatin1());
    if (!o.faults.videoHeader.isEmpty() && o.faults.videoHeader.size() != 12)
        return fail(QStringLiteral("--fault-video-header must be 24 hex digits"));
    o.faults.serverSays = parser.values(QStringLiteral("fault-server-says"));
    o.faults.serverEndsAfterSaying = parser.isSet(QStringLiteral("fault-server-ends"));

    const QString tcp = parser.value(QStringLiteral("tcp"));
    const qsizetype colon = tcp.lastIndexOf(u':');
    const quint16 port = colon > 0 ? tcp.mid(colon + 1).toUShort(&ok) : 0;
    const QHostAddress host(colon > 0 ? tcp.left(colon) : QString());
    if (tcp.isEmpty() || colon <= 0 || !ok || host.isNull())
        return fail(QStringLiteral("--tcp HOST:PORT is required (e.g. 127.0.0.1:0)"));

    PhoneSimulator phone(o);
    if (!phone.listenTcp(host, port))
        return fail(QStringLiteral("cannot listen on %1").arg(tcp));

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input.setEnabled(false); // standard input closed: keep running
            return;
        }
        pending.append(buffer, n);
        qsizetype newline;
        while ((newline = pending.indexOf('\n')) >= 0) {
            handleCommand(phone, QString::fromUtf8(pending.left(newline)).trimmed());
            pending.remove(0, newline + 1);
        }
        if (pending.size() > 1024 * 1024)
            pending.clear();
    });

    std::printf("listening on %s\n", qPrintable(phone.tcpAddress()));
    if (parser.isSet(QStringLiteral("wireless"))) {
        WirelessDebugging *wireless = phone.startWirelessDebugging(host, parser.value(QStringLiteral("pairing-code")));
        if (!wireless)
            return fail(QStringLiteral("cannot open the wireless debugging ports on %1").arg(host.toString()));
        if (parser.isSet(QStringLiteral("mdns")) && !wireless->startMdns())
            return fail(QStringLiteral("cannot open the mDNS port"));
        std::printf("pairing on %s code %s\ntls on %s\nguid %s\n", qPrintable(wireless->pairingAddress()),
                    qPrintable(wireless->code()), qPrintable(wireless->tlsAddress()), qPrintable(wireless->guid()));
    }
    std::fflush(stdout);
    return app.exec();
}
