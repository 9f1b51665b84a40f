// The emulated mirroring server, driven through Debian's adb as the host: the command
// line, the sockets through reverse and forward tunnels, the video stream (checked with
// ffprobe and by reading the frame stamps back) and the control messages.
#include "adb_peer.h"

#include "phonesim/frame_stamp.h"
#include "support/run_task.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>

using namespace vexmira::phonesim;
using namespace vexmira::phonesim::test;
using vexmira::test::spinUntil;

namespace {

const QString JarPath = QStringLiteral("/data/local/tmp/scrcpy-server.jar");

struct VideoPacket {
    quint64 header = 0;
    QByteArray data;
    bool isConfig() const { return header == (quint64(1) << 63); }
    bool isKey() const { return (header >> 62) & 1; }
};

// Reads the video socket as a host would: codec header, then packets.
class VideoReader {
public:
    explicit VideoReader(QTcpSocket *socket) : _socket(socket) {}

    // Waits for `n` bytes; false when the socket ends first (or 30 s pass).
    bool need(qint64 n)
    {
        return spinUntil([&] {
            _buffer += _socket->readAll();
            return _buffer.size() >= n || _socket->state() != QAbstractSocket::ConnectedState;
        }, std::chrono::seconds(30)) && _buffer.size() >= n;
    }
    QByteArray take(qint64 n)
    {
        QByteArray out = _buffer.left(n);
        _buffer.remove(0, n);
        return out;
    }
    std::optional<VideoPacket> packet()
    {
        if (!need(12))
            return std::nullopt;
        const QByteArray head = take(12);
        const quint32 size = qFromBigEndian<quint32>(head.constData() + 8);
        if (size > 64 * 1024 * 1024 || !need(size))
            return std::nullopt;
        return VideoPacket{qFromBigEndian<quint64>(head.constData()), take(size)};
    }

private:
    QTcpSocket *_socket;
    QByteArray _buffer;
};

QByteArray runTool(const QString &program, const QStringList &args, QByteArray *errors = nullptr)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(120000);
    if (errors)
        *errors = p.readAllStandardError();
    return p.readAllStandardOutput();
}

class MirroringServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        _events = _simHome.filePath(QStringLiteral("events.jsonl"));
        _simulator = std::make_unique<SimulatorProcess>(
            QStringList{QStringLiteral("--size"), QStringLiteral("360x800"), QStringLiteral("--events"), _events},
            isolatedEnvironment(_simHome.path()));
        ASSERT_TRUE(_simulator->isReady());
        _serial = _simulator->address();
        ASSERT_TRUE(_adb.connect(_serial));
        ASSERT_TRUE(_listener.listen(QHostAddress::LocalHost, 0));
    }

    void pushStandIn()
    {
        QFile standIn(_simHome.filePath(QStringLiteral("stand-in.jar")));
        ASSERT_TRUE(standIn.open(QIODevice::WriteOnly));
        standIn.write("not the real server");
        standIn.close();
        ASSERT_EQ(_adb.onDevice(_serial, {QStringLiteral("push"), standIn.fileName(), JarPath}).exitCode, 0);
    }

    QStringList serverCommand(const QString &version, const QStringList &options) const
    {
        return {QStringLiteral("CLASSPATH=") + JarPath + QStringLiteral(" app_process / com.genymobile.scrcpy.Server ")
                + version + u' ' + options.join(u' ')};
    }

    QTcpSocket *accept()
    {
        spinUntil([&] { return _listener.hasPendingConnections(); }, std::chrono::seconds(30));
        QTcpSocket *socket = _listener.nextPendingConnection();
        if (socket)
            socket->setParent(&_listener);
        return socket;
    }

    std::vector<QJsonObject> events(const QString &kind)
    {
        QFile file(_events);
        file.open(QIODevice::ReadOnly);
        std::vector<QJsonObject> out;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o.value(QStringLiteral("event")).toString() == kind)
                out.push_back(o);
        }
        return out;
    }

    QTemporaryDir _simHome;
    QString _events;
    std::unique_ptr<SimulatorProcess> _simulator;
    AdbPeer _adb;
    QString _serial;
    QTcpServer _listener;
};

TEST_F(MirroringServer, RefusesBadCommandLines)
{
    struct Case {
        bool pushed;
        QString version;
        QStringList options;
        QByteArray message;
    };
    const Case cases[] = {
        {false, QStringLiteral("2.6.1"), {}, "Could not find or load main class com.genymobile.scrcpy.Server"},
        {true, QStringLiteral("2.4"), {}, "[server] ERROR: The server version (2.6.1) does not match the client (2.4)"},
        {true, QStringLiteral("2.6.1"), {QStringLiteral("bogus=1")}, "[server] ERROR: Unknown server option: bogus"},
        {true, QStringLiteral("2.6.1"), {QStringLiteral("video_codec=h265")}, "[server] ERROR: Unsupported video codec: h265"},
        {true, QStringLiteral("2.6.1"), {QStringLiteral("max_size=big")}, "[server] ERROR: Invalid value for max_size: big"},
        // No tunnel for the socket name: nothing to connect to.
        {true, QStringLiteral("2.6.1"), {QStringLiteral("scid=1a2b"), QStringLiteral("audio=false")},
         "[server] ERROR: Could not connect to the client"},
    };
    for (const Case &c : cases) {
        if (c.pushed)
            pushStandIn();
        const CommandResult r = _adb.onDevice(_serial, QStringList{QStringLiteral("shell")} + serverCommand(c.version, c.options));
        EXPECT_EQ(r.exitCode, 1) << c.message.constData();
        EXPECT_TRUE((r.out + r.err).contains(c.message)) << (r.out + r.err).constData();
    }
}

TEST_F(MirroringServer, StreamsValidH264ThatFollowsMaxSizeAndRotation)
{
    pushStandIn();
    const QString socketName = QStringLiteral("localabstract:scrcpy_00001a2b");
    ASSERT_EQ(_adb.onDevice(_serial, {QStringLiteral("reverse"), socketName,
                                      QStringLiteral("tcp:%1").arg(_listener.serverPort())}).exitCode, 0);
    auto server = _adb.start(_serial, QStringList{QStringLiteral("exec-out")} + serverCommand(QStringLiteral("2.6.1"), {
        QStringLiteral("max_size=400"), QStringLiteral("max_fps=30"), QStringLiteral("send_device_meta=false"),
        QStringLiteral("send_dummy_byte=false"), QStringLiteral("scid=1a2b"), QStringLiteral("audio=false")}));
    QTcpSocket *video = accept();
    QTcpSocket *control = accept();
    ASSERT_TRUE(video && control);

    VideoReader reader(video);
    ASSERT_TRUE(reader.need(12));
    const QByteArray codec = reader.take(12);
    EXPECT_EQ(codec.left(4), "h264");
    // 360 x 800 fitted into 400: 180 x 400 (sides multiples of 8: 176 x 400).
    EXPECT_EQ(qFromBigEndian<quint32>(codec.constData() + 4), 176u);
    EXPECT_EQ(qFromBigEndian<quint32>(codec.constData() + 8), 400u);

    QByteArray stream;
    std::vector<VideoPacket> packets;
    auto readPackets = [&](int n) {
        for (int i = 0; i < n; ++i) {
            auto p = reader.packet();
            if (!p)
                return false;
            stream += p->data;
            packets.push_back(*p);
        }
        return true;
    };
    ASSERT_TRUE(readPackets(4));
    EXPECT_TRUE(packets[0].isConfig());
    EXPECT_TRUE(packets[1].isKey());
    EXPECT_FALSE(packets[2].isConfig());
    // Touch down at (10, 20) in the 176 x 400 frame, then a rotation.
    const QByteArray touch = QByteArray::fromHex("0200fffffffffffffffe0000000a0000001400b0019080000000000100000001");
    control->write(touch + QByteArray::fromHex("0b"));
    std::vector<VideoPacket> afterRotation;
    while (afterRotation.size() < 3 && readPackets(1)) {
        if (packets.back().isConfig() || !afterRotation.empty())
            afterRotation.push_back(packets.back());
    }
    ASSERT_EQ(afterRotation.size(), 3u);
    EXPECT_TRUE(afterRotation[0].isConfig());
    EXPECT_TRUE(afterRotation[1].isKey());
    video->close();
    control->close();
    ASSERT_TRUE(spinUntil([&] { return server->state() == QProcess::NotRunning; }, std::chrono::seconds(30)));

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("video.h264"));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(stream);
    out.close();
    // Every frame packet decodes without a complaint; configuration packets carry no frame.
    QByteArray probeErrors;
    const QByteArray sizes = runTool(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"),
        QStringLiteral("-f"), QStringLiteral("h264"), QStringLiteral("-show_entries"), QStringLiteral("frame=width,height"),
        QStringLiteral("-of"), QStringLiteral("csv=p=0"), file}, &probeErrors);
    EXPECT_EQ(probeErrors, QByteArray());
    // One "W,H" line per frame (ffprobe may add empty lines and trailing commas).
    QList<QByteArray> lines;
    for (QByteArray line : sizes.split('\n')) {
        while (line.endsWith(',') || line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty())
            lines.append(line);
    }
    ASSERT_GE(lines.size(), 4);
    const auto framePackets = std::count_if(packets.begin(), packets.end(), [](const VideoPacket &p) { return !p.isConfig(); });
    EXPECT_EQ(lines.size(), framePackets) << sizes.constData();
    // The sides change once, at the rotation.
    int sideChanges = 0;
    for (qsizetype i = 1; i < lines.size(); ++i)
        sideChanges += lines[i] != lines[i - 1];
    EXPECT_EQ(sideChanges, 1) << sizes.constData();
    EXPECT_EQ(lines.first(), "176,400") << sizes.constData();
    EXPECT_EQ(lines.last(), "400,176") << sizes.constData();

    // The stamps survive the encoder: frame numbers rise, and the touch and the rotation
    // show up in the input sequence.
    const QByteArray raw = runTool(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"),
        QStringLiteral("-f"), QStringLiteral("h264"), QStringLiteral("-i"), file, QStringLiteral("-f"),
        QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("rgb24"), QStringLiteral("-s"),
        QStringLiteral("176x400"), QStringLiteral("-")});
    const int frameBytes = 176 * 400 * 3;
    ASSERT_GE(raw.size(), frameBytes * 4);
    std::vector<FrameStamp> stamps;
    for (qsizetype at = 0; at + frameBytes <= raw.size(); at += frameBytes) {
        auto stamp = FrameStamp::read(reinterpret_cast<const uint8_t *>(raw.constData() + at), 176, 400, 176 * 3, 3);
        if (stamp)
            stamps.push_back(*stamp);
    }
    // Frames after the rotation were scaled to 176 x 400 by ffmpeg and may not read; the
    // ones before all do.
    ASSERT_GE(stamps.size(), 3u);
    for (size_t i = 1; i < stamps.size(); ++i)
        EXPECT_GT(stamps[i].frameNumber, stamps[i - 1].frameNumber);
    EXPECT_EQ(stamps.front().inputSequence, 0u);

    const auto controls = events(QStringLiteral("control"));
    ASSERT_EQ(controls.size(), 2u);
    EXPECT_EQ(controls[0].value(QStringLiteral("type")).toString(), QStringLiteral("InjectTouch"));
    EXPECT_EQ(controls[0].value(QStringLiteral("pointerId")).toString(), QStringLiteral("-2"));
    EXPECT_EQ(controls[0].value(QStringLiteral("pointerX")).toInt(), 10);
    EXPECT_EQ(controls[0].value(QStringLiteral("pointerY")).toInt(), 20);
    EXPECT_EQ(controls[0].value(QStringLiteral("pressure")).toDouble(), 0.5);
    EXPECT_EQ(controls[1].value(QStringLiteral("type")).toString(), QStringLiteral("RotateDevice"));
}

TEST_F(MirroringServer, ForwardTunnelGetsDummyByteDeviceNameAndClipboardMessages)
{
    pushStandIn();
    const quint16 port = freePort();
    ASSERT_EQ(_adb.onDevice(_serial, {QStringLiteral("forward"), QStringLiteral("tcp:%1").arg(port),
                                      QStringLiteral("localabstract:scrcpy_0000002a")}).exitCode, 0);
    auto server = _adb.start(_serial, QStringList{QStringLiteral("exec-out")} + serverCommand(QStringLiteral("2.6.1"), {
        QStringLiteral("tunnel_forward=true"), QStringLiteral("scid=2a"), QStringLiteral("audio=false")}));
    // Until the server listens, adb drops each connection at once: retry like a host does.
    auto connectWhenListening = [&](QTcpSocket &socket, bool expectData) {
        for (int attempt = 0; attempt < 300; ++attempt) {
            socket.abort();
            socket.connectToHost(QHostAddress::LocalHost, port);
            if (!socket.waitForConnected(5000))
                continue;
            const bool accepted = spinUntil([&] {
                return (expectData && socket.bytesAvailable() > 0) || socket.state() != QAbstractSocket::ConnectedState;
            }, std::chrono::milliseconds(expectData ? 5000 : 300));
            if (socket.state() == QAbstractSocket::ConnectedState && (accepted || !expectData))
                return true;
        }
        return false;
    };
    QTcpSocket video, control;
    ASSERT_TRUE(connectWhenListening(video, true));
    ASSERT_TRUE(connectWhenListening(control, false));
    VideoReader reader(&video);
    ASSERT_TRUE(reader.need(1 + 64 + 12));
    EXPECT_EQ(reader.take(1), QByteArray(1, '\0'));
    EXPECT_EQ(reader.take(64), QByteArray("Vexmira_Phonesim").leftJustified(64, '\0'));
    EXPECT_EQ(reader.take(4), "h264");

    // SetClipboard with a sequence (and paste) changes the clipboard, which the phone reports
    // (clipboard_autosync is on by default), and is acknowledged. GetClipboard with the copy
    // key copies the text field (the change is reported), then answers with the clipboard.
    control.write(QByteArray::fromHex("09000000000000000701000000036162630801"));
    QByteArray device;
    const QByteArray clipAbc = QByteArray::fromHex("0000000003616263");
    const QByteArray expected = clipAbc + QByteArray::fromHex("010000000000000007") + clipAbc + clipAbc;
    ASSERT_TRUE(spinUntil([&] { device += control.readAll(); return device.size() >= expected.size(); }, std::chrono::seconds(30)));
    EXPECT_EQ(device, expected);
    // A stray type byte stops the reader: the server logs it and the session goes on.
    control.write(QByteArray::fromHex("63"));
    ASSERT_TRUE(spinUntil([&] { return !events(QStringLiteral("control-error")).empty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(events(QStringLiteral("control-error"))[0].value(QStringLiteral("message")).toString(),
              QStringLiteral("Unknown control message type 99"));
    video.close();
    control.close();
    EXPECT_TRUE(spinUntil([&] { return server->state() == QProcess::NotRunning; }, std::chrono::seconds(30)));
}

} // namespace
