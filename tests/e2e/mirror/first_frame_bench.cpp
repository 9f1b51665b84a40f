// Helper of bench/first_frame.sh (not a test; not run by ctest). From the click on a listed
// phone to the first frame of it presented, the program against a pipeline of Debian's adb
// (push, reverse, shell) and ffplay on the same simulated phone, in alternate rounds on one
// private display. Each round starts a fresh phone. VEXMIRA_FIRST_FRAME_ROUNDS rounds (3).
// Prints one line a round, "ours_ms peer_ms peer_stream_ms", where
//   ours: from just before the click (xdotool) on the listed phone, the window up and the
//         list shown, to the program's line for the first swap that showed a video frame
//         (VEXMIRA_BENCH=1);
//   peer: the phone already known to adb's server (adb connect, as listed) and ffplay already
//         listening, from the start of `adb push` of the same server file, `adb reverse` and
//         `adb shell app_process ...` (the server connecting out, raw H.264), to ffplay's
//         first frame out of its filters (-vf showinfo), which it shows next;
//   peer_stream: the same start to ffplay's first line about the stream (its probe of the
//         first bytes the server sent): a bound no player on that pipeline can beat.
#include "support/program_fixture.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTcpServer>

#include <cstdio>

using namespace vexmira::test;

namespace {

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

int freePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// Whether a socket listens on 127.0.0.1:`port` (without connecting, which would take the
// listener's one connection).
bool isListening(int port)
{
    QFile tcp(QStringLiteral("/proc/net/tcp"));
    if (!tcp.open(QIODevice::ReadOnly))
        return false;
    const QByteArray local = QByteArray("0100007F:") + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray &line : tcp.readAll().split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() > 3 && f[1] == local && f[3] == "0A") // 0A: LISTEN
            return true;
    }
    return false;
}

// Reads `process`'s output (both channels) until a line holds `marker`; the line, or empty.
// Meanwhile the phone's picture changes every 25 ms (a volume key): the phone sends frames
// only when its picture changes, and a raw H.264 reader such as ffplay's knows a frame has
// ended only when the next one begins.
QString waitForLine(QProcess &process, const QString &marker, QString &seen, Simulator &phone, int ms = 60000,
                    const QString &early = {}, qint64 *earlyAt = nullptr)
{
    QString line;
    QElapsedTimer keys;
    keys.start();
    bool up = true;
    PrivateDisplay::waitFor([&] {
        if (keys.elapsed() >= 25) {
            phone.command(up ? QStringLiteral("key VOLUME_UP") : QStringLiteral("key VOLUME_DOWN"));
            up = !up;
            keys.restart();
        }
        process.waitForReadyRead(5);
        seen += QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
        if (earlyAt && !*earlyAt && !early.isEmpty() && seen.contains(early))
            *earlyAt = nowMs();
        for (const QString &l : seen.split('\n'))
            if (l.contains(marker))
                line = l;
        return !line.isEmpty() || process.state() == QProcess::NotRunning;
    }, ms);
    return line;
}

void stop(QProcess &p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(5000))
        p.kill();
    p.waitForFinished();
}

// The program's round: its window up with the phone listed, the click, its first video frame.
std::optional<qint64> ours(const PrivateDisplay &display)
{
    Simulator phone;
    if (phone.address().isEmpty())
        return std::nullopt;
    storeLocal(display, {{"vexmira:network-devices", QJsonArray{phone.address()}}});
    QProcessEnvironment env = mirroringEnvironment(phone);
    QProcessEnvironment all = display.environment();
    for (const QString &key : env.keys())
        all.insert(key, env.value(key));
    all.insert("VEXMIRA_BENCH", "1");
    QProcess program;
    program.setProcessEnvironment(all);
    program.start(programPath(), {});
    std::optional<XWindow> window;
    std::optional<QPoint> row;
    const bool listed = PrivateDisplay::waitFor([&] { return (window = oneMainWindow(display)).has_value(); })
        && PrivateDisplay::waitFor([&] { return (row = deviceRow(grabWindow(display, window->id))).has_value(); });
    std::optional<qint64> ms;
    if (listed) {
        QString seen;
        const qint64 start = nowMs();
        click(display, window->geometry.topLeft() + *row, 1);
        const QString line = waitForLine(program, QStringLiteral("vexmira-video-first-frame "), seen, phone);
        if (!line.isEmpty())
            ms = line.section(' ', 1, 1).toLongLong() - start;
        else
            std::fprintf(stderr, "ours: no first frame\n%s\n", qPrintable(seen));
    } else {
        std::fprintf(stderr, "ours: the phone was not listed\n");
    }
    stop(program);
    return ms;
}

// The peer's round on a fresh phone; adb's server (own port, own HOME) runs throughout.
std::optional<qint64> peer(const PrivateDisplay &display, const QProcessEnvironment &adbEnv, qint64 *probedMs)
{
    Simulator phone;
    if (phone.address().isEmpty())
        return std::nullopt;
    const auto adb = [&](const QStringList &args) {
        QProcess p;
        p.setProcessEnvironment(adbEnv);
        p.start("adb", args);
        p.waitForFinished(30000);
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    };
    if (!adb({"connect", phone.address()}) || !adb({"-s", phone.address(), "wait-for-device"})) {
        std::fprintf(stderr, "peer: adb connect failed\n");
        return std::nullopt;
    }
    const QString serverFile = mirroringEnvironment(phone).value("VEXMIRA_DEV_SERVER_FILE");
    const QString scid = QString::number(QRandomGenerator::global()->bounded(0x7fffffff), 16).rightJustified(8, '0');
    const int port = freePort();

    // ffplay listens before the clock starts (the server's connection out would find no one
    // otherwise); its start-up is left out of the peer's time.
    QProcess ffplay;
    ffplay.setProcessEnvironment(display.environment());
    ffplay.start("ffplay", {"-hide_banner", "-nostats", "-loglevel", "info", "-an", "-probesize", "32", "-analyzeduration", "0",
                            "-vf", "showinfo", "-f", "h264", "-i",
                            QStringLiteral("tcp://127.0.0.1:%1?listen=1").arg(port)});
    const bool listening = PrivateDisplay::waitFor([&] { return isListening(port); });
    std::optional<qint64> ms;
    const qint64 start = nowMs();
    QProcess shell;
    if (listening && adb({"-s", phone.address(), "push", serverFile, "/data/local/tmp/scrcpy-server.jar"})
        && adb({"-s", phone.address(), "reverse", "localabstract:scrcpy_" + scid, QStringLiteral("tcp:%1").arg(port)})) {
        shell.setProcessEnvironment(adbEnv);
        shell.start("adb", {"-s", phone.address(), "shell",
                            "CLASSPATH=/data/local/tmp/scrcpy-server.jar app_process / com.genymobile.scrcpy.Server 2.6.1 "
                            "scid=" + scid + " log_level=info tunnel_forward=false audio=false control=false "
                            "max_size=1920 max_fps=30 video_bit_rate=8000000 send_device_meta=false "
                            "send_dummy_byte=false send_frame_meta=false send_codec_meta=false"});
        QString seen;
        // ffplay's first word on the stream: its probe of the first bytes the server sent.
        qint64 probed = 0;
        if (!waitForLine(ffplay, QStringLiteral(" n:   0 "), seen, phone, 60000, QStringLiteral("Stream #0"), &probed)
                 .isEmpty()) {
            ms = nowMs() - start;
            if (probedMs)
                *probedMs = probed ? probed - start : *ms;
        }
        else
            std::fprintf(stderr, "peer: no frame from ffplay\n%s\n", qPrintable(seen));
    } else {
        std::fprintf(stderr, "peer: adb push or reverse failed\n");
    }
    stop(shell);
    stop(ffplay);
    adb({"disconnect", phone.address()});
    return ms;
}

} // namespace

TEST(FirstFrame, OursBesideAdbAndFfplay)
{
    PrivateDisplay display(false);
    ASSERT_TRUE(display.ok());
    QProcessEnvironment adbEnv = display.environment();
    adbEnv.insert("ANDROID_ADB_SERVER_PORT", QString::number(freePort()));
    adbEnv.insert("ADB_VENDOR_KEYS", display.homePath() + "/.android");
    QDir().mkpath(display.homePath() + "/.android");
    {
        QProcess start;
        start.setProcessEnvironment(adbEnv);
        start.start("adb", {"start-server"});
        start.waitForFinished(30000);
    }
    const int rounds = qEnvironmentVariableIsSet("VEXMIRA_FIRST_FRAME_ROUNDS")
        ? qEnvironmentVariableIntValue("VEXMIRA_FIRST_FRAME_ROUNDS") : 3;
    // A side that fails a round (adb's server now and then loses a phone it has just
    // connected) runs it again, up to twice.
    const auto tries = [](auto round) {
        std::optional<qint64> ms;
        for (int attempt = 0; attempt < 3 && !ms; ++attempt)
            ms = round();
        return ms;
    };
    for (int i = 0; i < rounds; ++i) {
        const std::optional<qint64> a = tries([&] { return ours(display); });
        ASSERT_TRUE(a);
        qint64 probed = 0;
        const std::optional<qint64> b = tries([&] { return peer(display, adbEnv, &probed); });
        ASSERT_TRUE(b);
        std::printf("%lld %lld %lld\n", static_cast<long long>(*a), static_cast<long long>(*b),
                    static_cast<long long>(probed));
        std::fflush(stdout);
    }
    QProcess kill;
    kill.setProcessEnvironment(adbEnv);
    kill.start("adb", {"kill-server"});
    kill.waitForFinished(30000);
}
