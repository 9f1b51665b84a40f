// The ADB stack end to end against the phone simulator, once for each way of attaching it:
// in process over a loopback link, over TCP, and as an emulated USB phone reached through
// libusb. The USB cases run only inside the emulated environment (run_emulated.sh with
// --phonesim, which also chooses that simulator's options); elsewhere they skip.
#include "adb/adb_connection.h"
#include "adb/adb_device.h"
#include "adb/adb_key_store.h"
#include "adb/adb_stream_reader.h"
#include "adb/loopback_link.h"
#include "adb/tcp/tcp_link.h"
#include "core/error.h"
#include "phonesim/event_log.h"
#include "phonesim/phone_simulator.h"
#include "support/run_task.h"

#ifdef VEXMIRA_TEST_USB
#include "adb/usb/adb_usb_link.h"
#include "adb/usb/libusb_backend.h"
#include "adb/usb/permitted_usb_devices.h"
#include "adb/usb/usb_phone_finder.h"
#include "support/emulated_usb.h"
#endif

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QCoro/QCoroTimer>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace vexmira;
using namespace vexmira::adb;
using vexmira::test::runTask;
using vexmira::test::spinUntil;

namespace {

enum class Attachment { InProcess, Tcp, EmulatedUsb };

const QString ServerPath = QStringLiteral("/data/local/tmp/scrcpy-server.jar");

QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char(generator.generate() & 0xFF);
    return data;
}

// Everything a service sends until it closes the stream, as raw bytes.
QCoro::Task<QByteArray> readService(AdbDevice *device, QString service)
{
    AdbStreamPtr stream = co_await device->createSocket(service);
    AdbStreamReader reader(stream);
    QByteArray all = co_await reader.readAll();
    co_return all;
}

QCoro::Task<void> push(AdbDevice *device, QString path, QByteArray content)
{
    std::unique_ptr<SyncChannel> sync = co_await device->sync();
    SyncWriteOptions options;
    options.filename = path;
    options.file = SyncWriteOptions::fromBytes(std::move(content));
    co_await sync->write(std::move(options));
    sync->dispose();
}

QCoro::Task<QByteArray> readExactly(AdbStreamPtr stream, qsizetype count)
{
    AdbStreamReader reader(std::move(stream));
    QByteArray bytes = co_await reader.readExactly(count);
    co_return bytes;
}

// A running server's stream, read to its end in the background: the host must keep reading
// a command's output, or the phone's writes back up behind it.
struct ServerRun {
    AdbStreamPtr stream;
    QByteArray log;
    bool ended = false;
};

QCoro::Task<void> drain(std::shared_ptr<ServerRun> run)
{
    try {
        AdbStreamReader reader(run->stream);
        while (true) {
            std::optional<QByteArray> chunk = co_await reader.readChunk();
            if (!chunk)
                break;
            run->log += *chunk;
        }
    } catch (const Error &) {
    }
    run->ended = true;
}

// Opens `service`, retrying while the phone refuses it (a server that does not listen yet).
QCoro::Task<AdbStreamPtr> openWhenListening(AdbDevice *device, QString service)
{
    for (int attempt = 0;; ++attempt) {
        try {
            AdbStreamPtr stream = co_await device->createSocket(service);
            co_return stream;
        } catch (const Error &) {
            if (attempt >= 200)
                throw;
        }
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(50);
        co_await qCoro(timer).waitForTimeout();
    }
}

class Attached : public ::testing::TestWithParam<Attachment> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
#ifdef VEXMIRA_TEST_USB
        if (GetParam() == Attachment::EmulatedUsb && !vexmira::test::insideEmulatedUsb())
            GTEST_SKIP() << vexmira::test::NotInsideEmulatedUsb;
#else
        if (GetParam() == Attachment::EmulatedUsb)
            GTEST_SKIP() << "built without the USB part";
#endif
    }

    void TearDown() override
    {
        if (device)
            device->close();
        // Server logs end with the connection.
        spinUntil([&] { return std::all_of(drains.begin(), drains.end(), [](auto &t) { return t.isReady(); }); },
                  std::chrono::seconds(10));
        drains.clear();
        device.reset();
        // Let closing links finish on the event loop (USB: queued writes return, the
        // device is closed on its worker).
        spinUntil([] { return false; }, std::chrono::milliseconds(100));
        simulator.reset();
    }

    // Attaches a phone with a key it has never seen and completes the handshake. `options`
    // apply to the in-process simulator (in process and TCP); the USB phone's simulator is
    // started by run_emulated.sh.
    void attach(phonesim::SimulatorOptions options = {})
    {
        options.auth = phonesim::AuthMode::Accept;
        options.authApproveDelayMs = 100;
        options.trustedKeysFile = dir.filePath(QStringLiteral("trusted_keys"));
        if (GetParam() != Attachment::EmulatedUsb) {
            simulator = std::make_unique<phonesim::PhoneSimulator>(options);
            QObject::connect(&simulator->events(), &phonesim::EventLog::logged, [this](const QJsonObject &e) {
                if (e.value(QStringLiteral("event")).toString() == QStringLiteral("auth"))
                    authSteps << e.value(QStringLiteral("step")).toString();
            });
            if (GetParam() == Attachment::Tcp) {
                ASSERT_TRUE(simulator->listenTcp(QHostAddress::LocalHost, 0));
            }
        }
        keys.emplace(dir.filePath(QStringLiteral("host_key")));
        handshake();
    }

    // A new link to the same phone, and the handshake on it with the same host key.
    void handshake()
    {
        authSteps.clear();
        std::shared_ptr<AdbLink> link;
        switch (GetParam()) {
        case Attachment::InProcess: {
            auto [host, phone] = LoopbackLink::createPair(QStringLiteral("phonesim"));
            simulator->serve(phone);
            link = host;
            break;
        }
        case Attachment::Tcp:
            link = runTask(TcpLink::connectTo(simulator->tcpAddress()));
            break;
        case Attachment::EmulatedUsb:
            link = connectUsb();
            ASSERT_TRUE(link);
            break;
        }
        device = std::make_shared<AdbDevice>(runTask(authenticate(link, *keys)));
        if (GetParam() == Attachment::EmulatedUsb)
            authSteps = usbAuthSteps();
    }

    void disconnect()
    {
        device->close();
        device.reset();
#ifdef VEXMIRA_TEST_USB
        // The USB device is closed on its worker once the queued writes return.
        if (usbPhone)
            spinUntil([&] { return !usbPhone->raw()->opened(); }, std::chrono::seconds(30));
#endif
        spinUntil([] { return false; }, std::chrono::milliseconds(50));
    }

    std::shared_ptr<AdbLink> connectUsb()
    {
#ifdef VEXMIRA_TEST_USB
        const QString events = qEnvironmentVariable("VEXMIRA_PHONESIM_EVENTS");
        if (!events.isEmpty())
            usbEventsStart = QFileInfo(events).size();
        permitted.emplace(dir.filePath(QStringLiteral("permitted.json")));
        usb::UsbPhoneFinder finder(usbBackend, *permitted, vexmira::test::firstOffered);
        usbPhone = runTask(finder.requestDevice());
        if (!usbPhone)
            return nullptr;
        std::shared_ptr<AdbLink> link = runTask(usbPhone->connect());
        return link;
#else
        return nullptr;
#endif
    }

    // The AUTH steps the USB phone's simulator logged during this test's handshake.
    QStringList usbAuthSteps() const
    {
        QFile file(qEnvironmentVariable("VEXMIRA_PHONESIM_EVENTS"));
        if (!file.open(QIODevice::ReadOnly))
            return {QStringLiteral("no events file (VEXMIRA_PHONESIM_EVENTS)")};
        file.seek(usbEventsStart);
        QStringList steps;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QJsonObject e = QJsonDocument::fromJson(line).object();
            if (e.value(QStringLiteral("event")).toString() == QStringLiteral("auth"))
                steps << e.value(QStringLiteral("step")).toString();
        }
        return steps;
    }

    AdbProcessOutput shell(const QString &command)
    {
        return runTask(device->subprocess().spawnAndWait(command));
    }

    // The emulated mirroring server runs only from a pushed server file.
    void pushServerFile() { runTask(push(device.get(), ServerPath, "stand-in server file")); }

    // Starts the server on a plain exec stream; its log comes back on that stream.
    std::shared_ptr<ServerRun> startServer(const QString &options)
    {
        const QString service = QStringLiteral("exec:CLASSPATH=") + ServerPath
                                + QStringLiteral(" app_process / com.genymobile.scrcpy.Server 2.6.1 ") + options;
        auto run = std::make_shared<ServerRun>();
        run->stream = runTask(device->createSocket(service));
        drains.push_back(drain(run));
        return run;
    }

    QTemporaryDir dir;
    std::unique_ptr<phonesim::PhoneSimulator> simulator;
    std::optional<AdbKeyStore> keys;
    std::shared_ptr<AdbDevice> device;
    QStringList authSteps;
#ifdef VEXMIRA_TEST_USB
    std::optional<usb::PermittedUsbDevices> permitted;
    usb::LibusbBackend usbBackend;
    std::optional<usb::UsbPhone> usbPhone;
#endif
    qint64 usbEventsStart = 0;
    std::vector<QCoro::Task<void>> drains;
};

TEST_P(Attached, NewKeyIsOfferedApprovedAndThenRemembered)
{
    // A fresh key store has nothing to sign with: the host offers its new public key.
    attach();
    EXPECT_EQ(authSteps.join(u' ').toStdString(), "public-key-prompt approved");
    EXPECT_EQ(device->banner().model, QStringLiteral("Vexmira_Phonesim"));
    EXPECT_TRUE(device->canUseFeature(QStringLiteral("shell_v2")));
    EXPECT_TRUE(device->canUseFeature(QStringLiteral("delayed_ack")));
    EXPECT_EQ(device->maxPayloadSize(), 1024u * 1024u);
    if (GetParam() == Attachment::EmulatedUsb) {
        EXPECT_EQ(device->serial(), QStringLiteral("EMU0001"));
    }
    EXPECT_EQ(shell(QStringLiteral("echo hi")).stdoutText, QStringLiteral("hi\n"));

    // Connecting again, the signature of the token with that key is enough.
    disconnect();
    handshake();
    EXPECT_EQ(authSteps.join(u' ').toStdString(), "signature-accepted");
    EXPECT_EQ(shell(QStringLiteral("echo again")).stdoutText, QStringLiteral("again\n"));
}

TEST_P(Attached, ShellOutputAndExitCodesComeThrough)
{
    attach();
    struct Case {
        QString command;
        int exitCode;
        QString out;
        QString err;
    };
    const Case cases[] = {
        {QStringLiteral("echo hi"), 0, QStringLiteral("hi\n"), {}},
        {QStringLiteral("exit 3"), 3, {}, {}},
        {QStringLiteral("echo out; exit 7"), 7, QStringLiteral("out\n"), {}},
        {QStringLiteral("true && frobnicate"), 127, {}, QStringLiteral("frobnicate: not found\n")},
        {QStringLiteral("cat /nowhere"), 1, {}, QStringLiteral("cat: /nowhere: No such file or directory\n")},
    };
    for (const Case &c : cases) {
        const AdbProcessOutput r = shell(c.command);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.command.toStdString();
        EXPECT_EQ(r.stdoutText, c.out) << c.command.toStdString();
        EXPECT_EQ(r.stderrText, c.err) << c.command.toStdString();
    }
    // The plain protocol carries output only.
    EXPECT_EQ(runTask(device->subprocess().spawnAndWaitLegacy({QStringLiteral("echo"), QStringLiteral("plain")})),
              QStringLiteral("plain\n"));
}

TEST_P(Attached, PushedFilesArriveWhole)
{
    attach();
    // Empty, a few bytes past a USB packet, and several maximum payloads.
    for (const qsizetype size : {qsizetype(0), qsizetype(513), qsizetype(3 * 1024 * 1024 + 17)}) {
        const QByteArray content = randomBytes(size, quint32(size));
        const QString path = QStringLiteral("/data/local/tmp/push-%1.bin").arg(size);
        runTask(push(device.get(), path, content));
        const QByteArray back = runTask(readService(device.get(), QStringLiteral("exec:cat ") + path));
        EXPECT_EQ(back.size(), size);
        EXPECT_EQ(sha256(back), sha256(content)) << size << " bytes";
    }
}

TEST_P(Attached, ReverseTunnelCarriesTheServerConnectionsAndIsRemoved)
{
    attach();
    pushServerFile();
    std::vector<AdbStreamPtr> accepted;
    ReverseTunnelHandler handler = [&accepted](AdbStreamPtr stream) -> QCoro::Task<void> {
        accepted.push_back(std::move(stream));
        co_return;
    };
    const QString address = QStringLiteral("localabstract:scrcpy_00001a2b");
    EXPECT_EQ(runTask(device->reverse().add(address, handler)), address);
    EXPECT_TRUE(runTask(readService(device.get(), QStringLiteral("reverse:list-forward"))).contains("scrcpy_00001a2b"));

    auto server = startServer(QStringLiteral("scid=1a2b audio=false send_device_meta=false send_dummy_byte=false"));
    ASSERT_TRUE(spinUntil([&] { return accepted.size() == 2 || server->ended; }, std::chrono::seconds(60)))
        << server->log.constData();
    ASSERT_EQ(accepted.size(), 2u) << server->log.constData();
    // Video first: its codec header names H.264 and the display's size.
    const QByteArray codec = runTask(readExactly(accepted[0], 12));
    EXPECT_EQ(codec.left(4), "h264");
    EXPECT_GT(qFromBigEndian<quint32>(codec.constData() + 4), 0u);
    for (const AdbStreamPtr &stream : accepted)
        stream->close();
    // Without its sockets the server ends, and so does its stream.
    EXPECT_TRUE(spinUntil([&] { return server->ended; }, std::chrono::seconds(60))) << server->log.constData();

    runTask(device->reverse().remove(address));
    EXPECT_FALSE(runTask(readService(device.get(), QStringLiteral("reverse:list-forward"))).contains("scrcpy_00001a2b"));
}

TEST_P(Attached, RefusedReverseFallsBackToAForwardTunnel)
{
    phonesim::SimulatorOptions options;
    options.faults.refuseReverse = true;
    attach(options);
    pushServerFile();
    // The USB phone's simulator grants reverse tunnels; the refusal is checked where the
    // test chooses the simulator's options.
    if (GetParam() != Attachment::EmulatedUsb) {
        ReverseTunnelHandler unused = [](AdbStreamPtr) -> QCoro::Task<void> { co_return; };
        try {
            runTask(device->reverse().add(QStringLiteral("localabstract:scrcpy_0000002a"), unused));
            ADD_FAILURE() << "the refused reverse tunnel was added";
        } catch (const Error &e) {
            EXPECT_EQ(e.message(),
                      QStringLiteral("ADB reverse tunnel is not supported on this device when connected wirelessly."));
        }
    }

    // Forward: the server listens and the host connects to it, video then control.
    auto server = startServer(QStringLiteral("tunnel_forward=true scid=2a audio=false"));
    const QString socket = QStringLiteral("localabstract:scrcpy_0000002a");
    AdbStreamPtr video = runTask(openWhenListening(device.get(), socket));
    AdbStreamPtr control = runTask(openWhenListening(device.get(), socket));
    AdbStreamReader reader(video);
    const QByteArray head = runTask(reader.readExactly(1 + 64 + 12));
    EXPECT_EQ(head.left(1), QByteArray(1, '\0')); // the dummy byte
    EXPECT_EQ(head.mid(1, 64), QByteArray("Vexmira_Phonesim").leftJustified(64, '\0'));
    EXPECT_EQ(head.mid(65, 4), "h264");
    // A configuration packet follows (bit 63 of its header).
    const QByteArray packetHeader = runTask(reader.readExactly(12));
    EXPECT_EQ(qFromBigEndian<quint64>(packetHeader.constData()), quint64(1) << 63);
    video->close();
    control->close();
    EXPECT_TRUE(spinUntil([&] { return server->ended; }, std::chrono::seconds(60))) << server->log.constData();
}

INSTANTIATE_TEST_SUITE_P(Attachments, Attached,
                         ::testing::Values(Attachment::InProcess, Attachment::Tcp, Attachment::EmulatedUsb),
                         [](const ::testing::TestParamInfo<Attachment> &info) -> std::string {
                             switch (info.param) {
                             case Attachment::InProcess: return "InProcess";
                             case Attachment::Tcp: return "Tcp";
                             case Attachment::EmulatedUsb: return "EmulatedUsb";
                             }
                             return "Unknown";
                         });

} // namespace
