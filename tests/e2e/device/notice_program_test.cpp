// The whole program on its own X server against a misbehaving simulated phone: each failure
// the device view tells the user about is produced with one of the phone's fault switches,
// then checked twice: in the interface's state (the notice model, which the program writes to
// VEXMIRA_STATE_FILE) and on a grab of the window, where the notice box must be drawn over the
// video area. The phone that waits for its user to allow debugging is checked on the panel's
// row the same two ways. Set VEXMIRA_SCREENSHOT_DIR to keep the grabs of two notices.
// The phone's sound, switched on in the settings, is checked the same way: refused by the
// phone (a notice while the picture goes on), and played into a private PulseAudio server
// whose recording must hold the phone's 440 Hz tone, while --record writes the sound beside
// the picture. Qt Multimedia and the sound server's library are loaded only for a session
// with sound.
#include "device_view_grab.h"
#include "../ui/latin_words.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>

#include <csignal>

#include <algorithm>
#include <functional>
#include <iostream>

using namespace vexmira::test;

namespace {

constexpr QRgb ErrorBox = 0xfff5f5, ErrorText = 0xe53e3e;
constexpr QRgb WarningBox = 0xfffbeb, WarningText = 0xf59e0b;
constexpr QRgb WaitingText = 0xa855f7; // the row's subtitle while the phone asks its user
constexpr QRgb PictureFrame = 0x303133; // the surface's border around the phone's picture

class NoticeProgramTest : public ::testing::Test {
public: // the cases' faults act on the program too
    void SetUp() override
    {
        ASSERT_TRUE(display.ok()) << "no private X server";
        ASSERT_TRUE(work.isValid());
    }

    // Starts the program with the simulator listed and clicks it; with `arguments` (which
    // name the phone themselves: --tcp) it is not clicked.
    void start(Simulator &phone, bool withServerFile = true, const QStringList &arguments = {})
    {
        ASSERT_FALSE(phone.address().isEmpty()) << phone.startError();
        QJsonObject stored = storedSettings;
        stored.insert("vexmira:network-devices", QJsonArray{phone.address()});
        storeLocal(display, stored);
        QProcessEnvironment env = withServerFile ? mirroringEnvironment(phone) : QProcessEnvironment();
        for (const QString &key : extraEnvironment.keys())
            env.insert(key, extraEnvironment.value(key));
        env.insert("VEXMIRA_STATE_FILE", statePath());
        if (!withServerFile) {
            QTcpServer closed; // a port where nothing listens
            ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
            env.insert("VEXMIRA_SERVER_URL", QStringLiteral("http://127.0.0.1:%1/").arg(closed.serverPort()));
        }
        program.emplace(display, env, arguments);
        if (arguments.isEmpty()) {
            ASSERT_NO_FATAL_FAILURE(clickListedDevice(display, *program, window));
        }
    }

    // Whether the running program has loaded a library whose file name starts with `name`.
    bool loaded(const QString &name)
    {
        QFile maps(QStringLiteral("/proc/%1/maps").arg(program->pid()));
        if (!maps.open(QIODevice::ReadOnly))
            return false;
        return QString::fromUtf8(maps.readAll()).contains("/" + name);
    }

    QString statePath() const { return work.filePath("state.json"); }
    QJsonObject state(const char *model) const { return stateModel(statePath(), model); }
    bool waitForState(const char *model, const char *property, const QJsonValue &value, int ms = 60000)
    {
        return vexmira::test::waitForState(statePath(), model, property, value, ms);
    }
    QImage grab() { return grabWindow(display, window.id); }
    std::string context() { return "state " + QJsonDocument(state("notice")).toJson().toStdString()
                                   + "\n" + program->console().right(3000).toStdString(); }

    PrivateDisplay display{false};
    QTemporaryDir work;
    std::optional<Program> program;
    XWindow window;
    QJsonObject storedSettings;             // more local storage for the program
    QProcessEnvironment extraEnvironment;  // more environment for the program
};

// The notice box of `type` in the grab: its face over the video area (left of the toolbar,
// below the title bar), with its heading's colour inside it.
testing::AssertionResult drawsNoticeOverTheVideo(const QImage &shot, const QString &type)
{
    const QRgb face = type == "warning" ? WarningBox : ErrorBox;
    const QRgb ink = type == "warning" ? WarningText : ErrorText;
    const QRect video(0, TitleBarHeight, shot.width() - 80, shot.height() - TitleBarHeight);
    const QRect box = boxOf(shot, video, face, 2);
    if (box.width() < video.width() / 2 || box.height() < 60)
        return testing::AssertionFailure() << "no " << type.toStdString() << " box over the video (face "
                                           << box.width() << " x " << box.height() << ")";
    const QRect text = boxOf(shot, box, ink, 40);
    if (text.width() < 40 || text.height() < 10)
        return testing::AssertionFailure() << "the box holds no text of its colour";
    return testing::AssertionSuccess();
}

struct Case {
    const char *name;
    QStringList phoneArgs;
    // Run once the phone is mirrored; none: the failure comes during the launch.
    std::function<void(NoticeProgramTest &, Simulator &)> fault;
    const char *kind;          // the notice's kind in the model
    const char *type;          // the box drawn: "error" or "warning"
    const char *textMentions;  // a part of the notice's text
    const char *screenshot = nullptr;
    bool withServerFile = true;
};

void command(const char *line, Simulator &phone) { phone.command(QString::fromLatin1(line)); }

TEST_F(NoticeProgramTest, EachFailureShowsItsNoticeOverTheVideo)
{
    const auto run = [](const char *line) {
        return [line](NoticeProgramTest &, Simulator &phone) { command(line, phone); };
    };
    const Case cases[] = {
        {"push refused", {"--fault-refuse-push"}, nullptr, "pushRefused", "error",
         "Read-only file system", "notice-push-refused"},
        {"server exits before streaming", {"--fault-server-exit"}, nullptr, "serverExited", "error",
         "Could not start the video encoder"},
        {"stream cut", {}, run("cut-video"), "streamBroken", "error", "画面停在最后一帧"},
        {"decoder error", {}, run("corrupt-video"), "decoderFailed", "error", "解码器"},
        {"phone away, reconnecting", {}, run("offline 4000"), "reconnecting", "warning", "/3",
         "notice-reconnecting"},
        {"phone gone for good", {}, run("quit"), "reconnectFailed", "error", "返回设备列表"},
        {"Downloads cannot be written", {},
         [](NoticeProgramTest &t, Simulator &) {
             std::optional<Toolbar> toolbar;
             ASSERT_TRUE(PrivateDisplay::waitFor([&] { return (toolbar = findToolbar(t.grab())).has_value(); }));
             click(t.display, t.window.geometry.topLeft() + toolbar->item(Record), 1);
         },
         "savedElsewhere", "warning", "Downloads"},
        // The server's own failure lines: advice while the picture goes on, or the cause.
        {"sound needs the screen unlocked",
         {"--fault-server-says", "WARN: On Android 11, audio capture must be started in the foreground, make sure "
                                 "that the device is unlocked when starting scrcpy."},
         [](NoticeProgramTest &, Simulator &) {}, "audioNeedsUnlock", "warning", "解锁"},
        {"the video encoder fails",
         {"--fault-server-says", "ERROR: Encoding error: android.media.MediaCodec$CodecException: Error 0xfffffc0e",
          "--fault-server-says", "    --video-codec=h264 --video-encoder=c2.android.avc.encoder",
          "--fault-server-ends"},
         nullptr, "videoEncoderFailed", "error", "c2.android.avc.encoder", "notice-video-encoder"},
        // No file of its own, none cached, and nobody at the download address.
        {"offline download", {}, nullptr, "serverDownloadFailed", "error", "--server-file", nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Simulator phone(c.phoneArgs);
        // Where recordings go: a file in the way of the Downloads folder makes it unwritable,
        // even for root; the recording goes to a fallback folder, which the warning names.
        const QString downloads = display.homePath() + "/Downloads";
        QFile::remove(downloads);
        if (QString(c.kind) == "savedElsewhere") {
            QDir(downloads).removeRecursively();
            QFile blocker(downloads);
            ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        }
        QFile::remove(statePath());
        ASSERT_NO_FATAL_FAILURE(start(phone, c.withServerFile));
        if (c.fault) {
            ASSERT_TRUE(waitForState("session", "running", true)) << context();
            // The phone's picture is on screen (its frame's colour) before the fault comes.
            ASSERT_TRUE(PrivateDisplay::waitFor([&] {
                const QImage shot = grab();
                return boxOf(shot, QRect(0, TitleBarHeight, shot.width() - 80, shot.height()), PictureFrame, 10)
                           .height() > 200;
            })) << context();
            c.fault(*this, phone);
        }
        if (!c.withServerFile) {
            ASSERT_TRUE(PrivateDisplay::waitFor([&] {
                return state("session").value("running") == true || state("notice").value("shown") == true;
            })) << context();
            if (state("session").value("running") == true) {
                program.reset();
                continue; // this build carries the official server file
            }
        }
        ASSERT_TRUE(waitForState("notice", "kind", QString::fromLatin1(c.kind))) << context();
        const QJsonObject notice = state("notice");
        EXPECT_EQ(notice.value("type").toString(), c.type);
        // English words (the phone's, the server's) only behind "详情".
        EXPECT_TRUE((notice.value("text").toString() + '\n' + notice.value("technical").toString())
                        .contains(QString::fromUtf8(c.textMentions))) << context();
        EXPECT_FALSE(notice.value("heading").toString().isEmpty());
        // Chinese: the English reason waits behind "详情".
        EXPECT_EQ(latinWords(notice.value("heading").toString() + ' ' + notice.value("text").toString()),
                  QStringList()) << context();
        if (!c.fault) { // a launch that failed
            EXPECT_EQ(state("session").value("running"), false) << "the notice tells of a session that is not running";
        }
        QImage shot;
        EXPECT_TRUE(PrivateDisplay::waitFor([&] {
            shot = grab();
            return bool(drawsNoticeOverTheVideo(shot, c.type));
        }, 20000)) << drawsNoticeOverTheVideo(shot, c.type).message() << "\n" << context();
        if (c.screenshot) {
            const QString dir = qEnvironmentVariable("VEXMIRA_SCREENSHOT_DIR");
            if (!dir.isEmpty() && QDir().mkpath(dir))
                shot.save(QDir(dir).filePath(QString::fromLatin1(c.screenshot) + ".png"));
        }
        if (QString(c.kind) == "reconnecting") {
            // The phone is back within the attempts: mirroring resumes without a click.
            EXPECT_TRUE(waitForState("session", "running", true)) << context();
            EXPECT_TRUE(waitForState("notice", "shown", false)) << context();
        }
        EXPECT_TRUE(program->running());
        program.reset();
    }
}

TEST_F(NoticeProgramTest, APhoneWaitingForItsUserSaysSoOnItsRow)
{
    Simulator phone({"--auth", "accept", "--auth-delay", "8000"});
    ASSERT_NO_FATAL_FAILURE(start(phone));
    ASSERT_TRUE(waitForState("panel", "waitingSerial", phone.address())) << context();
    const QJsonArray rows = state("panel").value("devices").toArray();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_TRUE(rows[0].toObject().value("waitingForApproval").toBool());
    EXPECT_TRUE(rows[0].toObject().value("subtitle").toString().contains("允许 USB 调试"));
    // The subtitle is drawn in the accent colour, right of the avatar (the window may show
    // it a frame after the model has it).
    EXPECT_TRUE(PrivateDisplay::waitFor([&] {
        const QImage shot = grab();
        const std::optional<QPoint> avatar = deviceRow(shot);
        const QRect text = avatar ? QRect(avatar->x() + 40, avatar->y() - 24, shot.width() - avatar->x() - 110, 48)
                                  : QRect();
        return avatar && boxOf(shot, text, WaitingText, 40).width() >= 60;
    }, 5000)) << "no waiting text on the row";
    // Allowed on the phone: the wait ends, the row says so no more, and the phone mirrors.
    EXPECT_TRUE(waitForState("panel", "waitingSerial", QString())) << context();
    EXPECT_TRUE(waitForState("session", "running", true)) << context();
    // Once connected, the network device's row is titled with the model from its banner,
    // the address below it.
    const QJsonObject row = state("panel").value("devices").toArray().first().toObject();
    EXPECT_EQ(row.value("title").toString(), "Vexmira_Phonesim");
    EXPECT_EQ(row.value("subtitle").toString(), phone.address());
}

// The phone's sound switched on, answered "disabled" (a phone below Android 11) or "error":
// a warning notice, and the picture goes on (a rotation of the phone still reaches the
// window).
TEST_F(NoticeProgramTest, APhoneWithoutSoundSaysSoWhileThePictureGoesOn)
{
    struct SoundCase {
        const char *name;
        const char *fault;
        const char *kind;
        const char *textMentions;
    };
    const SoundCase cases[] = {
        {"disabled", "--fault-audio-disabled", "audioDisabled", "Android 11"},
        {"configuration error", "--fault-audio-error", "audioFailed", "Audio configuration error"},
    };
    storedSettings.insert("vexmira:audio", "true");
    for (const SoundCase &c : cases) {
        SCOPED_TRACE(c.name);
        Simulator phone({c.fault, "--events", work.filePath("events.jsonl")});
        QFile::remove(statePath());
        ASSERT_NO_FATAL_FAILURE(start(phone));
        ASSERT_TRUE(waitForState("notice", "kind", QString::fromLatin1(c.kind))) << context();
        EXPECT_EQ(state("notice").value("type").toString(), "warning");
        EXPECT_TRUE((state("notice").value("text").toString() + '\n' + state("notice").value("technical").toString())
                        .contains(QString::fromUtf8(c.textMentions))) << context();
        // Nothing to play: the sound module was never loaded, nor what it needs.
        for (const char *library : {"libvexmira-sound.so", "libQt6Multimedia.so", "libpulse.so"})
            EXPECT_FALSE(loaded(QString::fromLatin1(library))) << library;
        EXPECT_EQ(state("session").value("running"), true) << context();
        QImage shot;
        EXPECT_TRUE(PrivateDisplay::waitFor([&] {
            shot = grab();
            return bool(drawsNoticeOverTheVideo(shot, "warning"));
        }, 20000)) << drawsNoticeOverTheVideo(shot, "warning").message() << "\n" << context();
        // The video goes on: the rotated phone's picture arrives, lying on its side.
        const int portraitWidth = state("session").value("width").toInt();
        ASSERT_GT(state("session").value("height").toInt(), portraitWidth) << context();
        command("rotate", phone);
        EXPECT_TRUE(PrivateDisplay::waitFor([&] {
            const QJsonObject session = state("session");
            return session.value("width").toInt() > session.value("height").toInt();
        })) << context();
        EXPECT_TRUE(PrivateDisplay::waitFor([&] {
            const QImage now = grab();
            const QRect picture = boxOf(now, QRect(0, TitleBarHeight, now.width() - 80, now.height()), PictureFrame, 10);
            return picture.width() > picture.height() && picture.height() > 50;
        })) << "the picture did not turn";
        EXPECT_EQ(state("session").value("running"), true);
        EXPECT_EQ(state("notice").value("kind").toString(), c.kind) << "the notice stays while the picture goes on";
        const QString dir = qEnvironmentVariable("VEXMIRA_SCREENSHOT_DIR");
        if (c.kind == QLatin1String("audioDisabled") && !dir.isEmpty() && QDir().mkpath(dir))
            grab().save(QDir(dir).filePath("notice-audio-disabled.png"));
        program.reset();
    }
}

// A PulseAudio server of the test's own: a null sink as the default output, reached over a
// socket in a private folder, so nothing of the machine's sound is touched.
class PrivateSoundServer {
public:
    PrivateSoundServer()
    {
        const QString runtime = _dir.filePath("runtime");
        QDir().mkpath(runtime);
        QFile script(_dir.filePath("server.pa"));
        if (!script.open(QIODevice::WriteOnly))
            return;
        script.write(QStringLiteral("load-module module-null-sink sink_name=vexmira_test rate=48000 channels=2\n"
                                    "set-default-sink vexmira_test\n"
                                    "load-module module-native-protocol-unix socket=%1 auth-anonymous=1\n")
                         .arg(socketPath())
                         .toUtf8());
        script.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", _dir.path());
        env.insert("XDG_RUNTIME_DIR", runtime);
        env.insert("PULSE_RUNTIME_PATH", runtime + "/pulse");
        env.insert("PULSE_STATE_PATH", _dir.filePath("state"));
        _server.setProcessEnvironment(env);
        _server.setProcessChannelMode(QProcess::MergedChannels);
        _server.start("pulseaudio", {"--daemonize=no", "--exit-idle-time=-1", "-n", "-F", script.fileName(),
                                     "--use-pid-file=no", "--log-target=stderr"});
        PrivateDisplay::waitFor([&] {
            return _server.state() == QProcess::NotRunning || client("pactl", {"info"}).second == 0;
        }, 20000);
    }
    ~PrivateSoundServer()
    {
        _server.terminate();
        if (!_server.waitForFinished(10000))
            _server.kill();
        _server.waitForFinished();
    }
    bool ok() { return _server.state() == QProcess::Running && client("pactl", {"info"}).second == 0; }
    std::string log() { return QString::fromUtf8(_server.readAll()).toStdString(); }
    QString socketPath() const { return _dir.filePath("native"); }
    QString address() const { return "unix:" + socketPath(); }
    // The environment that sends a client's sound here.
    QProcessEnvironment clientEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PULSE_SERVER", address());
        return env;
    }
    // Starts recording what reaches the sink into `raw` (48 kHz stereo s16le). The recorder asks
    // for 10 ms of latency, which makes the null sink take its inputs' sound at a sound card's
    // pace (by itself it wakes only every second or two).
    void recordSink(QProcess &recorder, const QString &raw) const
    {
        recorder.setProcessEnvironment(clientEnvironment());
        recorder.start("parec", {"-d", "vexmira_test.monitor", "--latency-msec=10", "--rate=48000", "--channels=2",
                                 "--format=s16le", raw});
    }
    std::pair<QByteArray, int> client(const QString &tool, const QStringList &args) const
    {
        QProcess p;
        p.setProcessEnvironment(clientEnvironment());
        p.start(tool, args);
        p.waitForFinished(20000);
        return {p.readAllStandardOutput(), p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1};
    }

private:
    QTemporaryDir _dir;
    QProcess _server;
};

// What sox measures of a recording of 48 kHz stereo 16-bit samples: the rough frequency
// (from zero crossings) and the RMS level of `seconds` from `fromSeconds` on.
struct Measured {
    double frequency = 0;
    double rms = 0; // 0..1
};

Measured measure(const QString &raw, double fromSeconds, double seconds)
{
    const QString out = QString::fromUtf8(runTool("sox", {"-t", "raw", "-r", "48000", "-e", "signed-integer", "-b", "16",
                                                          "-c", "2", raw, "-n", "trim", QString::number(fromSeconds),
                                                          QString::number(seconds), "remix", "1", "stat"}));
    Measured m;
    for (const QString &line : out.split('\n')) {
        const QString value = line.section(':', 1).trimmed();
        if (line.startsWith("Rough   frequency"))
            m.frequency = value.toDouble();
        else if (line.startsWith("RMS     amplitude"))
            m.rms = value.toDouble();
    }
    return m;
}

// The tone's frequency and level over `seconds` from `fromSeconds`: the median of half-second
// pieces, so that a piece where the output ran dry (silence, on a busy machine; counted in
// the underruns reported beside) does not skew the zero crossings the frequency comes from.
Measured measureTone(const QString &raw, double fromSeconds, double seconds)
{
    QList<double> frequencies, levels;
    for (double t = 0; t + 0.5 <= seconds; t += 0.5) {
        const Measured piece = measure(raw, fromSeconds + t, 0.5);
        frequencies.append(piece.frequency);
        levels.append(piece.rms);
    }
    std::sort(frequencies.begin(), frequencies.end());
    std::sort(levels.begin(), levels.end());
    if (frequencies.isEmpty())
        return {};
    return {frequencies[frequencies.size() / 2], levels[levels.size() / 2]};
}

// The switch on, a phone that plays a 440 Hz tone: the program plays it into PulseAudio,
// where a recording of the sink's monitor holds the tone.
TEST_F(NoticeProgramTest, ThePhonesSoundPlaysWhileTheSwitchIsOn)
{
    PrivateSoundServer sound;
    ASSERT_TRUE(sound.ok()) << "PulseAudio did not start: " << sound.log();
    storedSettings.insert("vexmira:audio", "true");
    extraEnvironment.insert("PULSE_SERVER", sound.address());
    // What reaches the sink, recorded from the start.
    const QString raw = work.filePath("sink.raw");
    QProcess recorder;
    sound.recordSink(recorder, raw);
    ASSERT_TRUE(recorder.waitForStarted());
    const QString events = work.filePath("events.jsonl");
    Simulator phone({"--events", events});
    const QString recording = work.filePath("phone.mkv");
    ASSERT_NO_FATAL_FAILURE(start(phone, true, {"--tcp", phone.address(), "--record", recording}));
    ASSERT_TRUE(waitForState("session", "running", true)) << context();
    // A second of sound has been played.
    ASSERT_TRUE(PrivateDisplay::waitFor([&] {
        const QJsonObject audio = state("audio");
        return audio.value("playing") == true && audio.value("packets").toInt() >= 50;
    })) << QJsonDocument(state("audio")).toJson().toStdString() << context();
    EXPECT_EQ(state("notice").value("shown"), false) << context();
    for (const char *library : {"libvexmira-sound.so", "libQt6Multimedia.so", "libpulse.so"})
        EXPECT_TRUE(loaded(QString::fromLatin1(library))) << library << " is not loaded while the sound plays";

    QFile eventLog(events);
    ASSERT_TRUE(eventLog.open(QIODevice::ReadOnly));
    const QString phoneLog = QString::fromUtf8(eventLog.readAll());
    EXPECT_TRUE(phoneLog.contains(R"("state":"streaming")")) << "the phone was not asked for its sound";
    EXPECT_FALSE(phoneLog.contains("audio=false"));

    // Three seconds of the sound from here on.
    constexpr qint64 BytesPerSecond = 48000 * 4;
    QFile recorded(raw);
    const qint64 from = recorded.size();
    ASSERT_TRUE(PrivateDisplay::waitFor([&] { return recorded.size() >= from + 3 * BytesPerSecond; }, 30000))
        << "parec recorded " << recorded.size() << " bytes";
    recorder.terminate();
    recorder.waitForFinished();
    const Measured m = measureTone(raw, double(from / 4) / 48000, 3);
    EXPECT_NEAR(m.frequency, 440, 5);
    EXPECT_GT(m.rms, 0.2) << "the tone (amplitude 0.5) is not there at its level";

    // The latency the program adds (jitter buffer and output queue), as it measures it:
    // reported, not asserted (timings belong to the benchmark).
    const QJsonObject audio = state("audio");
    std::cout << "[ sound    ] tone " << m.frequency << " Hz, rms " << m.rms << "; jitter buffer wait mean "
              << audio.value("jitterMeanMs").toDouble() << " ms, max " << audio.value("jitterMaxMs").toDouble()
              << " ms; added latency mean " << audio.value("latencyMs").toDouble() << " ms, max "
              << audio.value("maxLatencyMs").toDouble() << " ms (output queue "
              << audio.value("outputQueueMs").toDouble() << " ms), underruns " << audio.value("underruns").toInt()
              << std::endl;
    RecordProperty("sound_frequency_hz", std::to_string(m.frequency));
    RecordProperty("sound_added_latency_ms", std::to_string(audio.value("latencyMs").toDouble()));
    EXPECT_TRUE(program->running());

    // The recording, ended with the program, holds the picture and the sound: an Opus track
    // with its OpusHead as the codec's set-up, as long as the sound went.
    ::kill(pid_t(program->pid()), SIGTERM);
    ASSERT_EQ(program->exitStatus(), std::optional(0)) << program->console().toStdString();
    const QJsonObject info = QJsonDocument::fromJson(runTool("ffprobe", {
        "-v", "error", "-count_packets", "-show_entries",
        "stream=codec_type,codec_name,sample_rate,channels,extradata_size,nb_read_packets", "-of", "json",
        recording})).object();
    const QJsonArray streams = info["streams"].toArray();
    ASSERT_EQ(streams.size(), 2) << QJsonDocument(info).toJson().toStdString();
    EXPECT_EQ(streams[0]["codec_name"].toString(), "h264");
    const QJsonObject track = streams[1].toObject();
    EXPECT_EQ(track["codec_name"].toString(), "opus");
    EXPECT_EQ(track["sample_rate"].toString(), "48000");
    EXPECT_EQ(track["channels"].toInt(), 2);
    EXPECT_EQ(track["extradata_size"].toInt(), 19) << "no OpusHead as CodecPrivate";
    EXPECT_GE(track["nb_read_packets"].toString().toInt(), 200) << "less than the 4 s of sound played";
    EXPECT_TRUE(runTool("mkvinfo", {recording}).contains("A_OPUS"));
}

// A phone without an Opus encoder ("Failed to initialize audio/opus"): the program relaunches
// at once asking for AAC, plays the tone decoded from AAC, and says the sound goes as AAC.
TEST_F(NoticeProgramTest, APhoneWithoutOpusPlaysItsSoundAsAac)
{
    PrivateSoundServer sound;
    ASSERT_TRUE(sound.ok()) << "PulseAudio did not start: " << sound.log();
    storedSettings.insert("vexmira:audio", "true");
    extraEnvironment.insert("PULSE_SERVER", sound.address());
    const QString raw = work.filePath("sink-aac.raw");
    QProcess recorder;
    sound.recordSink(recorder, raw);
    ASSERT_TRUE(recorder.waitForStarted());
    const QString events = work.filePath("events-aac.jsonl");
    Simulator phone({"--fault-no-opus", "--events", events});
    ASSERT_NO_FATAL_FAILURE(start(phone, true));
    ASSERT_TRUE(PrivateDisplay::waitFor([&] {
        const QJsonObject audio = state("audio");
        return audio.value("playing") == true && audio.value("packets").toInt() >= 50;
    })) << QJsonDocument(state("audio")).toJson().toStdString() << context();
    EXPECT_EQ(state("audio").value("badPackets").toInt(), 0);
    EXPECT_EQ(state("session").value("running"), true) << context();
    ASSERT_TRUE(waitForState("notice", "kind", QStringLiteral("opusUnavailable"))) << context();
    EXPECT_EQ(state("notice").value("type").toString(), "warning");
    EXPECT_TRUE(state("notice").value("text").toString().contains("AAC")) << context();
    EXPECT_TRUE(state("notice").value("heading").toString().contains("AAC")) << context();

    // The phone was asked twice: for Opus, which failed, then for AAC, which streams.
    QFile eventLog(events);
    ASSERT_TRUE(eventLog.open(QIODevice::ReadOnly));
    QStringList audioEvents;
    QList<double> audioTimes; // ms
    for (const QByteArray &line : eventLog.readAll().split('\n')) {
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        if (event.value("event") == QStringLiteral("audio")) {
            audioEvents << event.value("codec").toString() + "/" + event.value("state").toString();
            audioTimes << event.value("time").toDouble();
        }
    }
    ASSERT_EQ(audioEvents, QStringList({"opus/error", "aac/streaming"}));
    // The relaunch's cost, from the phone's refusal to its AAC stream: reported, not asserted.
    std::cout << "[ aac      ] relaunched with AAC " << audioTimes[1] - audioTimes[0] << " ms after the Opus failure"
              << std::endl;

    constexpr qint64 BytesPerSecond = 48000 * 4;
    QFile recorded(raw);
    const qint64 from = recorded.size();
    ASSERT_TRUE(PrivateDisplay::waitFor([&] { return recorded.size() >= from + 2 * BytesPerSecond; }, 30000))
        << "parec recorded " << recorded.size() << " bytes";
    recorder.terminate();
    recorder.waitForFinished();
    const Measured m = measureTone(raw, double(from / 4) / 48000, 2);
    EXPECT_NEAR(m.frequency, 440, 5);
    EXPECT_GT(m.rms, 0.2) << "the tone (amplitude 0.5) is not there at its level";
    EXPECT_TRUE(program->running());
    program.reset();
}

} // namespace

// A settings file that cannot be read is kept beside the new one, and the panel says so.
TEST_F(NoticeProgramTest, ADamagedSettingsFileIsKeptAndTold)
{
    const QString dir = display.homePath() + "/config/Vexmira";
    QDir().mkpath(dir);
    QFile::remove(dir + "/local-storage.json.bak");
    const QByteArray damagedBytes = "{\"vexmira:hotkeys\": \"{\\\"a\\\"";
    {
        QFile damaged(dir + "/local-storage.json");
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
        damaged.write(damagedBytes);
    }
    QProcessEnvironment env;
    env.insert("VEXMIRA_STATE_FILE", statePath());
    QFile::remove(statePath());
    program.emplace(display, env);
    ASSERT_TRUE(waitForState("panel", "errorTitle", QStringLiteral("设置文件已损坏")))
        << program->console().right(2000).toStdString();
    EXPECT_TRUE(state("panel").value("errorDetail").toString().contains("local-storage.json.bak"));
    QFile kept(dir + "/local-storage.json.bak");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), damagedBytes);
    QFile current(dir + "/local-storage.json");
    if (current.open(QIODevice::ReadOnly)) {
        EXPECT_NE(current.readAll(), damagedBytes) << "the damaged bytes moved aside";
    }
    program.reset();
}
