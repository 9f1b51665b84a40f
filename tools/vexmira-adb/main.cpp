// vexmira-adb: the program's own ADB stack on the command line, with the program's key store.
#include "adb/adb_device.h"
#include "adb/adb_key_store.h"
#include "adb/mdns/mdns_browser.h"
#include "adb/pairing/pairing_client.h"
#include "adb/tcp/tcp_link.h"
#include "core/async/scope.h"
#include "core/error.h"

#include "adb/usb/adb_usb_link.h"
#include "adb/usb/permitted_usb_devices.h"
#include "adb/usb/usb_backend.h"
#include "adb/usb/usb_phone_finder.h"
#include "capture_commands.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <QCoro/QCoroTimer>

#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#ifdef VEXMIRA_CAPTURE_HELPER
#ifdef _WIN32
#include <QProcess>
#else
#include <cerrno>
#include <cstring>
#include <unistd.h>
#endif
#endif

using namespace vexmira;
using namespace vexmira::adb;

namespace {

const char Usage[] =
    "Usage: vexmira-adb [-s SERIAL | -t HOST:PORT] COMMAND [ARGS...]\n"
    "\n"
    "Speaks ADB directly (no adb server), with Vexmira's own RSA keys.\n"
    "\n"
    "  devices               list permitted and attached USB ADB devices (serial, name)\n"
    "  info                  protocol version, max payload, banner fields, features\n"
    "  shell CMD...          run a command; its exit code becomes ours\n"
    "  push LOCAL REMOTE     push a file; prints bytes and MB/s\n"
    "  power                 press the power key\n"
    "  pair HOST:PORT CODE   pair with a phone's wireless debugging (its pairing port and\n"
    "                        six-digit code); -t HOST:PORT then reaches its TLS port\n"
    "  mdns                  list wireless-debugging phones on the network (2 s of mDNS)\n"
    "  record --seconds N FILE | screenshot FILE\n"
    "\n"
    "  -s SERIAL             a USB device (default: the only permitted one)\n"
    "  -t HOST:PORT          a device over TCP (adb tcpip mode, or the phone simulator)\n"
    "  -t GUID               a paired phone found by mDNS (_adb-tls-connect._tcp)\n"
    "  --server-file PATH    the official scrcpy-server v2.6.1 to push, where it cannot be\n"
    "                        downloaded (otherwise it is downloaded once and cached)\n"
    ;

void out(const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stdout);
}

void err(const QString &text)
{
    std::fputs((text + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
}

struct Options {
    QString serial;
    QString tcp;
    QStringList command;
};

struct Usb {
    std::unique_ptr<usb::UsbBackend> backend = usb::createUsbBackend();
    usb::PermittedUsbDevices permitted;
    usb::UsbPhoneFinder finder{*backend, permitted, nullptr};
};

QCoro::Task<std::shared_ptr<AdbLink>> openLink(const Options &o)
{
    if (!o.tcp.isEmpty()) {
        QString address = o.tcp;
        if (!address.contains(QLatin1Char(':'))) {
            const auto found = co_await MdnsBrowser::resolve(AdbConnectServiceType, address, 5000);
            if (!found)
                throw Error(QStringLiteral("Phone not found on the network: %1").arg(address), ErrorKind::NotFoundError);
            address = found->hostAndPort();
        }
        auto link = co_await TcpLink::connectTo(address);
        co_return link;
    }
    static Usb usbAccess;
    std::vector<usb::UsbPhone> phones = usbAccess.finder.getDevices();
    std::vector<usb::UsbPhone> chosen;
    for (const auto &p : phones)
        if (o.serial.isEmpty() || p.serial() == o.serial)
            chosen.push_back(p);
    if (chosen.empty())
        throw Error(QStringLiteral("No device found"));
    if (chosen.size() > 1)
        throw Error(QStringLiteral("More than one device: use -s SERIAL"));
    std::unique_ptr<usb::AdbUsbLink> link = co_await chosen.front().connect();
    co_return std::shared_ptr<AdbLink>(std::move(link));
}

QCoro::Task<int> listDevices()
{
    Usb usbAccess;
    for (const auto &p : usbAccess.finder.getDevices())
        out(p.serial() + QLatin1Char('\t') + p.name() + QLatin1Char('\n'));
    co_return 0;
}

int printInfo(AdbDevice &d)
{
    const AdbConnection &c = d.transport();
    out(QStringLiteral("serial: %1\nprotocol version: 0x%2\nmax payload: %3\nproduct: %4\nmodel: %5\n"
                       "device: %6\nfeatures: %7\n")
            .arg(c.serial())
            .arg(c.protocolVersion(), 8, 16, QLatin1Char('0'))
            .arg(c.maxPayloadSize())
            .arg(c.banner().product, c.banner().model, c.banner().device,
                 c.banner().features.join(QLatin1Char(','))));
    return 0;
}

QCoro::Task<int> runShell(AdbDevice &d, QStringList words)
{
    AdbProcessPtr p = co_await d.subprocess().spawn(words.join(QLatin1Char(' ')), AdbSpawnOptions());
#ifdef _WIN32
    // The phone's bytes go out as they are: in the C runtime's default text mode every "\n"
    // would become "\r\n", which breaks binary output such as `shell screencap -p > shot.png`.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    // Both outputs are copied as they come, each to its own descriptor.
    auto pipe = [](AdbProcessPtr proc, bool standardOutput) -> QCoro::Task<void> {
        for (;;) {
            std::optional<QByteArray> chunk;
            if (standardOutput)
                chunk = co_await proc->readStdout();
            else
                chunk = co_await proc->readStderr();
            if (!chunk)
                co_return;
            FILE *f = standardOutput ? stdout : stderr;
            std::fwrite(chunk->constData(), 1, size_t(chunk->size()), f);
            std::fflush(f);
        }
    };
    auto o = pipe(p, true);
    auto e = pipe(p, false);
    co_await o;
    co_await e;
    const int code = co_await p->exit();
    co_return code;
}

QCoro::Task<int> runPush(AdbDevice &d, QString local, QString remote)
{
    auto file = std::make_shared<QFile>(local);
    if (!file->open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Cannot read %1: %2").arg(local, file->errorString()));
    const qint64 size = file->size();
    std::unique_ptr<SyncChannel> sync = co_await d.sync();
    SyncWriteOptions o;
    o.filename = remote;
    o.file = [file, local](char *into, qint64 size) -> qint64 {
        const qint64 n = file->read(into, size);
        if (n < 0)
            throw Error(QStringLiteral("Cannot read %1: %2").arg(local, file->errorString()));
        return n;
    };
    QElapsedTimer t;
    t.start();
    co_await sync->write(std::move(o));
    const double seconds = qMax<qint64>(1, t.nsecsElapsed()) / 1e9;
    out(QStringLiteral("%1 bytes in %2 s (%3 MB/s)\n")
            .arg(size)
            .arg(seconds, 0, 'f', 3)
            .arg(size / 1e6 / seconds, 0, 'f', 2));
    co_return 0;
}

QCoro::Task<int> runCommand(AdbDevice &d, const QStringList &cmd)
{
    const QString name = cmd.value(0);
    if (name == QLatin1String("info"))
        co_return printInfo(d);
    if (name == QLatin1String("shell") && cmd.size() >= 2)
        co_return co_await runShell(d, cmd.mid(1));
    if (name == QLatin1String("push") && cmd.size() == 3)
        co_return co_await runPush(d, cmd[1], cmd[2]);
    if (name == QLatin1String("power")) {
        co_await d.power().powerButton(false);
        co_return 0;
    }
    if (name == QLatin1String("record") || name == QLatin1String("screenshot"))
        co_return co_await runCaptureCommand(d, cmd);
    err(QString::fromLatin1(Usage));
    co_return 2;
}

QCoro::Task<int> run(Options o)
{
    try {
        if (o.command.value(0) == QLatin1String("devices"))
            co_return co_await listDevices();
        if (o.command.value(0) == QLatin1String("mdns")) {
            MdnsBrowser pairing(AdbPairingServiceType), connect(AdbConnectServiceType);
            co_await QCoro::sleepFor(std::chrono::milliseconds(2000));
            for (const MdnsService &s : pairing.services() + connect.services())
                out(QStringLiteral("%1\t%2\t%3\n").arg(s.instance, s.type, s.hostAndPort()));
            co_return 0;
        }
        if (o.command.value(0) == QLatin1String("pair")) {
            if (o.command.size() != 3) {
                err(QString::fromLatin1(Usage));
                co_return 2;
            }
            AdbKeyStore keys;
            std::vector<AdbPrivateKey> stored = co_await keys.iterateKeys();
            if (stored.empty())
                stored.push_back(co_await keys.generateKey());
            const PairingOutcome paired = co_await pairWithPhone(o.command[1], o.command[2].toUtf8(), stored.front());
            out(QStringLiteral("Successfully paired to %1 [guid=%2]\n").arg(o.command[1], paired.guid));
            co_return 0;
        }
        std::shared_ptr<AdbLink> link = co_await openLink(o);
        AdbKeyStore keys;
        std::unique_ptr<AdbConnection> connection = co_await authenticate(link, keys, AuthenticateOptions());
        // Shared: a mirroring session holds the device while it launches.
        const auto device = std::make_shared<AdbDevice>(std::move(connection));
        const int code = co_await runCommand(*device, o.command);
        // Without the shell protocol a command's stream just ends, whether the command did
        // or the connection died under it: a connection that is gone once the command is
        // over means its output and status cannot be trusted.
        if (device->isDisconnected()) {
            err(QStringLiteral("Connection to the device lost"));
            co_return code != 0 ? code : 1;
        }
        co_return code;
    } catch (const std::exception &e) {
        err(errorText(e));
        co_return 1;
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    Options o;
    while (!args.isEmpty() && args.first().startsWith(QLatin1Char('-'))) {
        const QString flag = args.takeFirst();
        if ((flag == QLatin1String("-s") || flag == QLatin1String("-t")) && !args.isEmpty())
            (flag == QLatin1String("-s") ? o.serial : o.tcp) = args.takeFirst();
        else if (flag == QLatin1String("--server-file") && !args.isEmpty())
            setCaptureServerFile(args.takeFirst());
        else if (flag == QLatin1String("--help") || flag == QLatin1String("-h")) {
            out(QString::fromLatin1(Usage));
            return 0;
        } else {
            err(QString::fromLatin1(Usage));
            return 2;
        }
    }
    if (args.isEmpty()) {
        err(QString::fromLatin1(Usage));
        return 2;
    }
    o.command = args;
#ifdef VEXMIRA_CAPTURE_HELPER
    // The capture commands live in a helper of their own beside this program: they need the
    // video libraries, whose loading would otherwise slow down every start, pushes included.
    const QString name = o.command.first();
    if (name == QLatin1String("record") || name == QLatin1String("screenshot")) {
#ifdef _WIN32
        // Windows has no exec: the helper runs as a child on the same console, and its status
        // is this program's.
        QProcess helper;
        helper.setProcessChannelMode(QProcess::ForwardedChannels);
        helper.setInputChannelMode(QProcess::ForwardedInputChannel);
        helper.start(QCoreApplication::applicationDirPath() + QStringLiteral("/" VEXMIRA_CAPTURE_HELPER ".exe"),
                     QCoreApplication::arguments().mid(1));
        if (!helper.waitForStarted(-1) || !helper.waitForFinished(-1)) {
            err(QStringLiteral("cannot run %1: %2").arg(helper.program(), helper.errorString()));
            return 1;
        }
        return helper.exitStatus() == QProcess::NormalExit ? helper.exitCode() : 1;
#else
        const QByteArray helper = QFile::encodeName(QCoreApplication::applicationDirPath()
                                                    + QLatin1Char('/') + QStringLiteral(VEXMIRA_CAPTURE_HELPER));
        argv[0] = const_cast<char *>(helper.constData());
        execv(helper.constData(), argv);
        err(QStringLiteral("cannot run %1: %2").arg(QFile::decodeName(helper), QString::fromLocal8Bit(strerror(errno))));
        return 1;
#endif
    }
#endif
    int status = 1;
    async::Scope scope; // the command; a failure that escapes it ends the program with status 1
    QObject::connect(&scope, &async::Scope::failed, &app, &QCoreApplication::quit);
    QTimer::singleShot(0, &app, [&] {
        scope.spawn([](Options options, int &code, QCoreApplication &application) -> QCoro::Task<void> {
            code = co_await run(std::move(options));
            application.quit();
        }(o, status, app), "command");
    });
    app.exec();
    std::fflush(stdout);
    return status;
}
