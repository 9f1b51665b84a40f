// The link-drop torture run: the whole program mirrors the simulated phone, over TCP and over
// emulated USB, while the phone's link is cut again and again, each time at a random moment:
// during the handshake, the authentication wait, the push, the server's start, the stream, a
// recording or a paste. After each cut the device view must tell that the phone is away, and
// once the phone is back the program must mirror again by itself: the picture must move on,
// not only the link. Every fifth cycle the phone stays away until the program gives up, and a
// click on its row, once it is back, mirrors again. At the end the program must end cleanly
// (a sanitizer build ends non-zero on a leak), and its resident memory after the last cycle
// must be within 10 % of that after cycle 10. State is read from the program's state file and
// the simulator's event log; the picture from grabs of the window.
//
// VEXMIRA_TORTURE_SEED sets the random seed, VEXMIRA_TORTURE_REPORT names a file to which each
// run appends its figures (cycles, failures, hangs, resident memory after cycle 10 and after
// the last); bench/link_drop.sh runs the long version.
#include "mirrored_picture.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <csignal>
#include <functional>
#include <map>

using namespace vexmira::test;

namespace {

enum class Moment { Handshake, AuthWait, Push, ServerStart, Stream, Recording, Paste };

const char *nameOf(Moment m)
{
    switch (m) {
    case Moment::Handshake: return "handshake";
    case Moment::AuthWait: return "authentication wait";
    case Moment::Push: return "push";
    case Moment::ServerStart: return "server start";
    case Moment::Stream: return "stream";
    case Moment::Recording: return "recording";
    case Moment::Paste: return "paste";
    }
    return "?";
}

constexpr int AwayMs = 1500;      // a short cut: the phone is back before the second attempt
constexpr int GoneMs = 12000;     // long enough for every automatic attempt to fail
constexpr QRgb ErrorBoxFace = 0xfff5f5;

enum class Transport { Tcp, Usb };

// The program's own process: the stand-in of the USB bridge runs it as a child.
qint64 programProcess(qint64 pid)
{
    for (int depth = 0; depth < 4 && pid > 0; ++depth) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "vexmira")
            return pid;
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
        if (!children.open(QIODevice::ReadOnly))
            return -1;
        pid = children.readAll().trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

qint64 residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// What a run gives: failures by what went wrong, cycles that did not mirror again, and the
// program's resident memory after cycle 10 and after the last.
struct Figures {
    int cycles = 0;
    std::map<std::string, int> failures;
    int hangs = 0;
    qint64 rssAt10 = -1;
    qint64 rssLast = -1;

    int failed() const
    {
        int n = 0;
        for (const auto &[what, count] : failures)
            n += count;
        return n;
    }
    QString report(const char *transport, quint32 seed) const
    {
        QString out = QStringLiteral("transport %1\nseed %2\ncycles %3\n").arg(transport).arg(seed).arg(cycles);
        for (const auto &[what, n] : failures)
            out += QStringLiteral("failure %1: %2\n").arg(QString::fromStdString(what)).arg(n);
        return out + QStringLiteral("failures %1\nhangs %2\nrss_kib_after_cycle_10 %3\nrss_kib_after_last %4\n")
                         .arg(failed()).arg(hangs).arg(rssAt10).arg(rssLast);
    }
};

class LinkDropTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(display.ok()) << "no private X server";
        ASSERT_TRUE(work.isValid());
    }

    QJsonObject state(const char *model) const
    {
        QFile file(work.filePath("state.json"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object().value(model).toObject();
    }
    bool running() const { return state("session").value("running").toBool(); }
    QString noticeKind() const { return state("notice").value("kind").toString(); }
    std::string context() { return program->console().right(3000).toStdString(); }

    // The simulator's events from line `from` on, as they are written.
    std::vector<QJsonObject> eventsFrom(qsizetype from) const
    {
        QFile file(work.filePath("events.jsonl"));
        std::vector<QJsonObject> out;
        if (!file.open(QIODevice::ReadOnly))
            return out;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (qsizetype i = from; i < lines.size(); ++i)
            if (!lines[i].isEmpty())
                out.push_back(QJsonDocument::fromJson(lines[i]).object());
        return out;
    }
    qsizetype eventCount() const
    {
        QFile file(work.filePath("events.jsonl"));
        return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
    }
    // Waits for an event that `matches` from line `from` on.
    bool waitForEvent(qsizetype from, const std::function<bool(const QJsonObject &)> &matches, int ms)
    {
        return PrivateDisplay::waitFor([&] {
            for (const QJsonObject &e : eventsFrom(from))
                if (matches(e))
                    return true;
            return false;
        }, ms);
    }
    static std::function<bool(const QJsonObject &)> named(const char *name)
    {
        return [name](const QJsonObject &e) { return e.value("event").toString() == QLatin1String(name); };
    }

    // The picture is live: grabs a moment apart carry increasing frame numbers.
    bool pictureAdvances(int ms)
    {
        std::optional<quint32> first;
        return PrivateDisplay::waitFor([&] {
            const QImage shot = grabWindow(display, window.id);
            const std::optional<Surface> s = findSurface(shot, PortraitVideo);
            const std::optional<quint32> n = s ? frameNumber(shot, *s) : std::nullopt;
            if (n && !first)
                first = n;
            return n && *n > *first;
        }, ms);
    }

    // Starts the program with the phone listed (over TCP: as a network device; over USB: the
    // emulated phone, permitted beforehand, behind a bridge that plugs it in again whenever
    // its daemon is back) and clicks the phone's row.
    void start(Transport transport, Simulator &phone)
    {
        ASSERT_FALSE(phone.address().isEmpty()) << phone.startError();
        QProcessEnvironment env = mirroringEnvironment(phone);
        env.insert("VEXMIRA_STATE_FILE", work.filePath("state.json"));
        if (transport == Transport::Tcp) {
            storeLocal(display, {{"vexmira:network-devices", QJsonArray{phone.address()}}});
        } else {
            const QString data = display.homePath() + "/data/Vexmira";
            QDir().mkpath(data);
            QFile permitted(data + "/usb-permitted.json");
            ASSERT_TRUE(permitted.open(QIODevice::WriteOnly));
            permitted.write(R"([{"vendorId":6353,"productId":20199,"serialNumber":"EMU0001"}])");
            permitted.close();
            usb.emplace(phone, QStringList{"--replug", "--verbose"});
        }
        program.emplace(display, env);
        ASSERT_NO_FATAL_FAILURE(clickListedDevice(display, *program, window));
    }

    // Cuts the link at `moment` for `awayMs`; the session runs when it is called.
    void cut(Moment moment, Simulator &phone, int awayMs)
    {
        const QString offline = QStringLiteral("offline %1").arg(awayMs);
        switch (moment) {
        case Moment::Stream:
        case Moment::AuthWait: // only the first connection waits: see the test
            phone.command(offline);
            return;
        case Moment::Recording: {
            std::optional<Toolbar> toolbar;
            PrivateDisplay::waitFor([&] { return (toolbar = findToolbar(grabWindow(display, window.id))).has_value(); });
            if (toolbar)
                click(display, window.geometry.topLeft() + toolbar->item(Record), 1);
            PrivateDisplay::waitFor([&] { return state("recording").value("isRecording").toBool(); }, 10000);
            phone.command(offline);
            return;
        }
        case Moment::Paste: {
            const QPoint middle = window.geometry.topLeft() + QPoint(window.geometry.width() / 3,
                                                                     window.geometry.height() / 2);
            display.run("xdotool", {"mousemove", QString::number(middle.x()), QString::number(middle.y()),
                                    "key", "ctrl+v"});
            phone.command(offline);
            return;
        }
        case Moment::Handshake:
        case Moment::Push:
        case Moment::ServerStart: {
            // A short drop first: the cut then lands in the program's own reconnection, at
            // the step the simulator logs.
            const qsizetype from = eventCount();
            phone.command(QStringLiteral("drop"));
            const std::function<bool(const QJsonObject &)> reached =
                moment == Moment::Handshake ? named("connect")
                : moment == Moment::Push    ? std::function<bool(const QJsonObject &)>([](const QJsonObject &e) {
                                                  const QString request = e.value("request").toString();
                                                  return e.value("event").toString() == "sync"
                                                         && (request == "SND2" || request == "SEND");
                                              })
                                            : std::function<bool(const QJsonObject &)>([](const QJsonObject &e) {
                                                  return e.value("event").toString() == "server"
                                                         && e.value("state").toString() == "started";
                                              });
            waitForEvent(from, reached, 20000);
            phone.command(offline);
            return;
        }
        }
    }

    // Back to the list from the notice that the program gave up: its second button ("返回设备
    // 列表", right of "重试"), in the error box's last row.
    void goBackToList()
    {
        const QImage shot = grabWindow(display, window.id);
        keepScreenshot(shot, "link-drop-gave-up");
        const QRect box = boxOf(shot, QRect(0, TitleBarHeight, shot.width() - 80, shot.height()), ErrorBoxFace, 2);
        if (!box.isEmpty())
            click(display, window.geometry.topLeft() + QPoint(box.left() + box.width() * 68 / 100, box.bottom() - 36), 1);
    }

    // Once the panel lists the phone again, clicks its row until a connection starts (a
    // click on a row drawn a moment before the list changed does nothing). True at once
    // when the program is connecting or mirroring by itself.
    bool clickRowOnceListed(int ms)
    {
        return PrivateDisplay::waitFor([&] {
            const QJsonObject panel = state("panel");
            if (running() || panel.value("connectionStatus").toString() != "disconnected")
                return true;
            if (panel.value("devices").toArray().isEmpty() || panel.value("hasSelection").toBool())
                return false;
            if (const std::optional<QPoint> row = deviceRow(grabWindow(display, window.id)))
                click(display, window.geometry.topLeft() + *row, 1);
            return false;
        }, ms);
    }

    // The run: a first connection cut in its authentication wait, then `cycles` cuts at
    // random moments. Every fifth cycle (the third first) the phone stays away for a while.
    Figures torture(Transport transport, int cycles, quint32 seed)
    {
        Figures figures;
        QRandomGenerator random(seed);
        Simulator phone({"--events", work.filePath("events.jsonl"), "--auth", "accept", "--auth-delay", "1500"});
        start(transport, phone);
        if (::testing::Test::HasFatalFailure())
            return figures;

        // The first connection waits for the phone's user; the cut lands in that wait and
        // the row is clicked again once the phone is back.
        EXPECT_TRUE(waitForEvent(0, named("auth"), 30000)) << context();
        cut(Moment::AuthWait, phone, AwayMs);
        EXPECT_TRUE(waitForEvent(0, named("online"), 30000));
        EXPECT_TRUE(clickRowOnceListed(30000)) << context();
        EXPECT_TRUE(PrivateDisplay::waitFor([&] { return running(); }, 60000)) << context();
        EXPECT_TRUE(pictureAdvances(30000)) << "no live picture\n" << context();

        const Moment moments[] = {Moment::Handshake, Moment::Push, Moment::ServerStart, Moment::Stream,
                                  Moment::Recording, Moment::Paste};
        for (int cycle = 1; cycle <= cycles && program->running(); ++cycle) {
            figures.cycles = cycle;
            const Moment moment = moments[random.bounded(int(std::size(moments)))];
            const bool staysAway = cycle % 5 == 3;
            SCOPED_TRACE("cycle " + std::to_string(cycle) + ": " + nameOf(moment) + (staysAway ? ", stays away" : ""));
            const qsizetype before = eventCount();
            cut(moment, phone, staysAway ? GoneMs : AwayMs);

            // The device view tells that the phone is away.
            const bool told = PrivateDisplay::waitFor([&] {
                const QString kind = noticeKind();
                return kind == "disconnected" || kind == "reconnecting" || kind == "reconnectFailed";
            }, 20000);
            figures.failures["no disconnection notice"] += !told;
            EXPECT_TRUE(told) << context();

            if (staysAway) {
                // Over TCP the program gives up after its attempts; the notice's button leads
                // back to the list, where the row mirrors again with a click once the phone is
                // back. A USB phone is tried again when it is plugged in.
                waitForEvent(before, named("online"), GoneMs + 20000);
                if (transport == Transport::Tcp) {
                    const bool gaveUp = PrivateDisplay::waitFor([&] { return noticeKind() == "reconnectFailed"; }, 30000);
                    figures.failures["did not give up"] += !gaveUp;
                    EXPECT_TRUE(gaveUp) << context();
                    goBackToList();
                    const bool clicked = clickRowOnceListed(30000);
                    figures.failures["no row to click"] += !clicked;
                    EXPECT_TRUE(clicked) << context();
                }
            }
            const bool again = PrivateDisplay::waitFor([&] { return running() && noticeKind().isEmpty(); }, 60000)
                               && pictureAdvances(30000);
            if (!again) {
                ++figures.hangs;
                ++figures.failures[std::string("no mirroring after a cut in the ") + nameOf(moment)];
            }
            EXPECT_TRUE(again) << context();
            // A recording the cut ended is closed; a new cycle starts without one.
            PrivateDisplay::waitFor([&] { return !state("recording").value("isRecording").toBool(); }, 10000);

            const qint64 rss = residentKiB(programProcess(program->pid()));
            if (cycle == 10)
                figures.rssAt10 = rss;
            figures.rssLast = rss;
            if (!again && !program->running())
                break;
        }
        EXPECT_TRUE(program->running()) << "the program ended\n" << context();
        if (figures.rssAt10 > 0)
            EXPECT_LE(figures.rssLast, figures.rssAt10 * 11 / 10) << "resident memory grew past 10 % after cycle 10";

        // The program ends as asked, without a sanitizer's report (a leak ends it non-zero).
        if (program->running()) {
            ::kill(pid_t(program->pid()), SIGTERM);
            const std::optional<int> status = program->exitStatus(60000);
            EXPECT_EQ(status, std::optional<int>(0)) << "the program did not end cleanly\n" << context();
            figures.failures["unclean exit"] += status != std::optional<int>(0);
        }
        // The whole console, for a look at what happened (VEXMIRA_TORTURE_LOG).
        if (const QString path = qEnvironmentVariable("VEXMIRA_TORTURE_LOG"); !path.isEmpty()) {
            QFile log(path);
            if (log.open(QIODevice::Append))
                log.write(program->console().toUtf8());
        }
        return figures;
    }

    void runAndReport(Transport transport, const char *cyclesVariable, int defaultCycles)
    {
        const int cycles = qEnvironmentVariableIntValue(cyclesVariable) > 0 ? qEnvironmentVariableIntValue(cyclesVariable)
                                                                            : defaultCycles;
        const quint32 seed = qEnvironmentVariableIsSet("VEXMIRA_TORTURE_SEED")
                                 ? quint32(qEnvironmentVariableIntValue("VEXMIRA_TORTURE_SEED"))
                                 : QRandomGenerator::global()->generate();
        SCOPED_TRACE("seed " + std::to_string(seed));
        const Figures figures = torture(transport, cycles, seed);
        const QString report = figures.report(transport == Transport::Tcp ? "tcp" : "usb", seed);
        std::fputs(qPrintable(report), stdout);
        if (const QString path = qEnvironmentVariable("VEXMIRA_TORTURE_REPORT"); !path.isEmpty()) {
            QFile out(path);
            if (out.open(QIODevice::Append))
                out.write(report.toUtf8());
        }
    }

    PrivateDisplay display{false};
    QTemporaryDir work;
    std::optional<UsbProgramDirectory> usb;
    std::optional<Program> program;
    XWindow window;
};

} // namespace

// VEXMIRA_TORTURE_CYCLES sets the cycles over TCP, VEXMIRA_TORTURE_USB_CYCLES those over
// emulated USB (3 each by default).
TEST_F(LinkDropTest, OverTcpTheProgramTellsAndMirrorsAgainAfterEveryCut)
{
    runAndReport(Transport::Tcp, "VEXMIRA_TORTURE_CYCLES", 3);
}

TEST_F(LinkDropTest, OverEmulatedUsbTheProgramTellsAndMirrorsAgainAfterEveryCut)
{
    if (!UsbProgramDirectory::available())
        GTEST_SKIP() << "umockdev or setpriv is missing";
    runAndReport(Transport::Usb, "VEXMIRA_TORTURE_USB_CYCLES", 3);
}
