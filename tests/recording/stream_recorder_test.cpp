#include "support/qt_print.h"
#include "core/error.h"
#include "h264_fixture.h"
#include "mirror/recording/avc_format.h"
#include "mirror/recording/stream_recorder.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vexmira;
using namespace vexmira::recording;
using vexmira::mirror::VideoPacket;
using vexmira::test::H264Fixture;

namespace {

// What ffprobe and mkvinfo say about a recording.
struct Probe {
    int streams = 0;
    QString codec;
    int width = 0, height = 0;
    int frames = 0;
    double firstTime = -1;
    QString docType, codecId;
    int pixelWidth = 0, pixelHeight = 0; // the track header's, as mkvinfo reads it
    QByteArray codecPrivate;

    static Probe of(const QString &file)
    {
        Probe p;
        const QJsonObject json = QJsonDocument::fromJson(test::runTool(
            "ffprobe", {"-v", "error", "-count_frames", "-show_streams", "-show_entries",
                        "packet=pts_time", "-of", "json", file})).object();
        const QJsonArray streams = json["streams"].toArray();
        p.streams = int(streams.size());
        if (!streams.isEmpty()) {
            const QJsonObject s = streams[0].toObject();
            p.codec = s["codec_name"].toString();
            p.width = s["width"].toInt();
            p.height = s["height"].toInt();
            p.frames = s["nb_read_frames"].toString().toInt();
        }
        const QJsonArray packets = json["packets"].toArray();
        if (!packets.isEmpty())
            p.firstTime = packets[0].toObject()["pts_time"].toString().toDouble();
        for (const QByteArray &line : test::runTool("mkvinfo", {"-X", file}).split('\n')) {
            if (line.contains("Document type:"))
                p.docType = QString::fromUtf8(line.split(':').last().trimmed());
            if (line.contains("Codec ID:"))
                p.codecId = QString::fromUtf8(line.split(':').last().trimmed());
            if (line.contains("Pixel width:"))
                p.pixelWidth = line.split(':').last().trimmed().toInt();
            if (line.contains("Pixel height:"))
                p.pixelHeight = line.split(':').last().trimmed().toInt();
            if (line.contains("Codec's private data"))
                p.codecPrivate = QByteArray::fromHex(line.mid(line.indexOf("hexdump") + 7).replace(' ', ""));
        }
        return p;
    }
};

class StreamRecorderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        recorder.setVideoMetadata({mirror::VideoStreamMetadata::H264, 64, 48});
    }

    QString path(const QString &name) const { return dir.filePath(name); }

    // The hashes of decoding `packets[from..]` straight, as the phone sent them.
    QStringList straightHashes(const H264Fixture &f, qsizetype from = 0)
    {
        const QString raw = path(QStringLiteral("straight-%1.h264").arg(from));
        QFile out(raw);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(f.annexB(from));
        out.close();
        return test::frameHashes(raw, {"-f", "h264"});
    }

    static int dataPackets(const H264Fixture &f, qsizetype from = 0)
    {
        int n = 0;
        for (qsizetype i = from; i < f.packets.size(); ++i)
            n += f.packets[i].isConfiguration() ? 0 : 1;
        return n;
    }

    QTemporaryDir dir;
    StreamRecorder recorder;
};

TEST_F(StreamRecorderTest, IndependentToolsReadTheRecordingAndItsFramesAreTheStreamsOwn)
{
    const H264Fixture f = H264Fixture::make(dir.path(), 64, 48, 45, 15, 5'000'000);
    ASSERT_FALSE(f.packets.isEmpty());
    recorder.addVideoPacket(f.packets[0]); // the configuration arrives before the button is pressed
    recorder.start(path("rec.webm"));
    for (qsizetype i = 1; i < f.packets.size(); ++i)
        recorder.addVideoPacket(f.packets[i]);
    EXPECT_EQ(recorder.stop(), path("rec.webm"));

    const Probe p = Probe::of(path("rec.webm"));
    EXPECT_EQ(p.streams, 1);
    EXPECT_EQ(p.codec, "h264");
    EXPECT_EQ(p.width, 64);
    EXPECT_EQ(p.height, 48);
    EXPECT_EQ(p.pixelWidth, 64);
    EXPECT_EQ(p.pixelHeight, 48);
    EXPECT_EQ(p.frames, dataPackets(f));
    EXPECT_EQ(p.firstTime, 0.0) << "timestamps count from the first packet (5 s here)";
    EXPECT_EQ(p.docType, "matroska");
    EXPECT_EQ(p.codecId, "V_MPEG4/ISO/AVC");
    EXPECT_EQ(p.codecPrivate.toHex(), avc::decoderConfigurationRecord(f.packets[0].data).toHex());
    EXPECT_EQ(test::frameHashes(path("rec.webm")), straightHashes(f));
}

TEST_F(StreamRecorderTest, StartingBetweenKeyFramesBeginsAtTheEarlierKeyFrame)
{
    const H264Fixture f = H264Fixture::make(dir.path(), 64, 48, 30, 10, 1'000'000);
    ASSERT_FALSE(f.packets.isEmpty());
    // Up to the 15th frame: the last key frame seen is frame 10, with its configuration.
    qsizetype next = 0;
    qsizetype lastKey = -1;
    for (int frames = 0; frames < 15; ++next) {
        recorder.addVideoPacket(f.packets[next]);
        if (f.packets[next].keyframe.value_or(false))
            lastKey = next;
        frames += f.packets[next].isConfiguration() ? 0 : 1;
    }
    ASSERT_GT(lastKey, 0);
    recorder.start(path("late.webm"));
    for (; next < f.packets.size(); ++next)
        recorder.addVideoPacket(f.packets[next]);
    recorder.stop();

    const Probe p = Probe::of(path("late.webm"));
    EXPECT_EQ(p.firstTime, 0.0);
    EXPECT_EQ(p.frames, dataPackets(f, lastKey));
    EXPECT_EQ(test::frameHashes(path("late.webm")), straightHashes(f, lastKey - 1));
}

// The file's clock starts at the press, not at the key frame before it: what came since
// that key frame is all at time 0 (the decoder needs it for the picture at the press), and
// every later frame sits as far from the start as it came after the press, even when the
// phone had sent nothing new for a while before it.
TEST_F(StreamRecorderTest, TheFilesClockStartsAtThePress)
{
    const H264Fixture f = H264Fixture::make(dir.path(), 64, 48, 60, 30, 2'000'000);
    ASSERT_FALSE(f.packets.isEmpty());
    qint64 now = 0; // the host's clock, microseconds: packets come when the phone made them
    recorder.setClock([&now] { return now; });
    qsizetype next = 0, lastKey = -1;
    for (int frames = 0; frames < 45; ++next) {
        now = qint64(f.packets[next].pts);
        recorder.addVideoPacket(f.packets[next]);
        if (f.packets[next].keyframe.value_or(false))
            lastKey = next;
        frames += f.packets[next].isConfiguration() ? 0 : 1;
    }
    ASSERT_GT(lastKey, 0);
    const qint64 keyPts = qint64(f.packets[lastKey].pts);
    const qint64 pressPts = qint64(f.packets[next - 1].pts) + 250'000; // 0.25 s of a still screen
    now = pressPts;
    const qsizetype pressed = next;
    recorder.start(path("press.webm"));
    for (; next < f.packets.size(); ++next)
        recorder.addVideoPacket(f.packets[next]);
    recorder.stop();

    const QJsonArray packets = QJsonDocument::fromJson(test::runTool(
        "ffprobe", {"-v", "error", "-show_entries", "packet=pts_time", "-of", "json", path("press.webm")}))
                                   .object()["packets"].toArray();
    ASSERT_EQ(packets.size(), dataPackets(f, lastKey));
    const int leadIn = dataPackets(f, lastKey) - dataPackets(f, pressed); // from the key frame to the press
    for (int i = 0; i < leadIn; ++i)
        EXPECT_EQ(packets[i].toObject()["pts_time"].toString().toDouble(), 0.0) << "packet " << i;
    const double last = packets.last().toObject()["pts_time"].toString().toDouble();
    EXPECT_NEAR(last, double(qint64(f.packets.last().pts) - pressPts) / 1e6, 0.0015)
        << "the key frame came " << double(pressPts - keyPts) / 1e6 << " s before the press";
    EXPECT_EQ(test::frameHashes(path("press.webm")), straightHashes(f, lastKey - 1));
}

TEST_F(StreamRecorderTest, AConfigurationDuringTheRecordingReplacesCodecPrivateData)
{
    const H264Fixture a = H264Fixture::make(dir.path(), 64, 48, 10, 10);
    const H264Fixture b = H264Fixture::make(dir.path(), 48, 64, 10, 10);
    ASSERT_FALSE(a.packets.isEmpty());
    ASSERT_FALSE(b.packets.isEmpty());
    recorder.addVideoPacket(a.packets[0]);
    recorder.start(path("turned.webm"));
    for (qsizetype i = 1; i < a.packets.size(); ++i)
        recorder.addVideoPacket(a.packets[i]);
    recorder.addVideoPacket(b.packets[0]);
    VideoPacket after = b.packets[1];
    after.pts = a.packets.last().pts + 33333;
    recorder.addVideoPacket(after);
    recorder.stop();

    const Probe p = Probe::of(path("turned.webm"));
    EXPECT_EQ(p.codecPrivate.toHex(), avc::decoderConfigurationRecord(b.packets[0].data).toHex());
    EXPECT_EQ(p.pixelWidth, 64) << "the track keeps the codec header's size";
    EXPECT_EQ(p.pixelHeight, 48);
}

TEST_F(StreamRecorderTest, AFileCutOffBeforeStopDecodesUpToTheCut)
{
    const H264Fixture f = H264Fixture::make(dir.path(), 64, 48, 90, 30);
    ASSERT_FALSE(f.packets.isEmpty());
    recorder.start(path("crash.webm"));
    for (const VideoPacket &packet : f.packets)
        recorder.addVideoPacket(packet);
    // The process dies here: nothing is finalised. Closed clusters are already on disk.
    QFile::copy(path("crash.webm"), path("cut.webm"));
    recorder.stop();

    const QStringList all = straightHashes(f);
    const QStringList cut = test::frameHashes(path("cut.webm"));
    ASSERT_GE(cut.size(), 60) << "the clusters of the first two seconds were closed";
    EXPECT_EQ(cut, all.mid(0, cut.size()));

    // Cut in the middle of a cluster as well: what precedes the cut still decodes.
    QFile file(path("cut.webm"));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.resize(file.size() * 2 / 3);
    file.close();
    const QStringList shorter = test::frameHashes(path("cut.webm"));
    ASSERT_GE(shorter.size(), 30);
    EXPECT_EQ(shorter, all.mid(0, shorter.size()));
}

TEST_F(StreamRecorderTest, WithoutMetadataNothingIsTakenOrStarted)
{
    StreamRecorder fresh;
    for (auto call : {std::function<void()>([&] { fresh.addVideoPacket({}); }),
                      std::function<void()>([&] { fresh.start(path("none.webm")); })}) {
        try {
            call();
            ADD_FAILURE() << "no failure";
        } catch (const Error &e) {
            EXPECT_EQ(e.message(), "videoMetadata must be set");
        }
    }
    EXPECT_FALSE(fresh.running());
    EXPECT_FALSE(QFile::exists(path("none.webm")));
    EXPECT_EQ(fresh.stop(), QString());
}

TEST_F(StreamRecorderTest, BadPacketsAndTimestampsGoingBackAreLeftOutAndTheRecordingGoesOn)
{
    const H264Fixture f = H264Fixture::make(dir.path(), 64, 48, 10, 10, 2'000'000);
    ASSERT_FALSE(f.packets.isEmpty());
    recorder.start(path("gaps.webm"));
    for (const VideoPacket &packet : f.packets)
        recorder.addVideoPacket(packet);
    // A new launch during the recording starts its clock again; the garbage has no start code.
    VideoPacket restarted = f.packets[1];
    restarted.pts = 0;
    recorder.addVideoPacket(restarted);
    recorder.addVideoPacket({VideoPacket::Type::Data, 9'000'000, std::nullopt, "garbage"});
    recorder.addVideoPacket({VideoPacket::Type::Configuration, 0, std::nullopt, "garbage"});
    EXPECT_TRUE(recorder.running());
    recorder.stop();

    const Probe p = Probe::of(path("gaps.webm"));
    EXPECT_EQ(p.frames, dataPackets(f));
    EXPECT_EQ(p.codecPrivate.toHex(), avc::decoderConfigurationRecord(f.packets[0].data).toHex());
}

TEST_F(StreamRecorderTest, StopRenamesToTheFinalNameAndKeepsTheCodecDescription)
{
    const H264Fixture f = H264Fixture::make(dir.path(), 64, 48, 5, 5);
    ASSERT_FALSE(f.packets.isEmpty());
    recorder.start(path("partial.webm"));
    for (const VideoPacket &packet : f.packets)
        recorder.addVideoPacket(packet);
    EXPECT_EQ(recorder.stop(path("final.webm")), path("final.webm"));
    EXPECT_FALSE(QFile::exists(path("partial.webm")));
    EXPECT_EQ(Probe::of(path("final.webm")).frames, 5);
    EXPECT_FALSE(recorder.running());
    EXPECT_FALSE(recorder.videoCodecDescription().isEmpty());
}

} // namespace

namespace {

// Opus packets of 20 ms: a TOC byte (fullband CELT, 20 ms, one frame) with an empty frame,
// which decoders play as silence.
VideoPacket opusPacket(quint64 ptsUs)
{
    VideoPacket p;
    p.pts = ptsUs;
    p.data = QByteArray("\xf8", 1);
    return p;
}

} // namespace

// With the session's sound, a recording carries it as a second track: A_OPUS with the
// OpusHead as its private data, every packet written as it came; also when the sound's
// set-up arrives after the recording began.
TEST_F(StreamRecorderTest, TheSoundIsAnOpusTrackBesideTheVideo)
{
    mirror::OpusHead head;
    head.preSkip = 312;
    for (const bool headFirst : {true, false}) {
        SCOPED_TRACE(headFirst ? "sound set up before the start" : "sound set up during the recording");
        StreamRecorder r;
        r.setVideoMetadata({mirror::VideoStreamMetadata::H264, 64, 48});
        const H264Fixture f = H264Fixture::make(dir.path(), 64, 48, 30, 15, 5'000'000);
        if (headFirst)
            r.setAudioHead(head);
        r.addVideoPacket(f.packets[0]);
        const QString file = path(headFirst ? "sound-first.webm" : "sound-later.webm");
        r.start(file);
        if (!headFirst)
            r.setAudioHead(head);
        int audioPackets = 0;
        quint64 audioPts = 77'000'000; // the phone's sound clock has its own origin
        for (qsizetype i = 1; i < f.packets.size(); ++i) {
            r.addVideoPacket(f.packets[i]);
            for (int k = 0; k < 3; ++k, ++audioPackets, audioPts += 20'000) // 60 ms per 1/15 s frame
                r.addAudioPacket(opusPacket(audioPts));
        }
        r.stop();

        const QJsonObject json = QJsonDocument::fromJson(test::runTool(
            "ffprobe", {"-v", "error", "-count_packets", "-show_streams", "-of", "json", file})).object();
        const QJsonArray streams = json["streams"].toArray();
        ASSERT_EQ(streams.size(), 2);
        EXPECT_EQ(streams[0].toObject()["codec_name"].toString(), "h264");
        const QJsonObject audio = streams[1].toObject();
        EXPECT_EQ(audio["codec_name"].toString(), "opus");
        EXPECT_EQ(audio["sample_rate"].toString(), "48000");
        EXPECT_EQ(audio["channels"].toInt(), 2);
        EXPECT_EQ(audio["nb_read_packets"].toString().toInt(), audioPackets);
        EXPECT_EQ(streams[0].toObject()["nb_read_packets"].toString().toInt(), dataPackets(f));
        const QByteArray info = test::runTool("mkvinfo", {"-X", file});
        EXPECT_TRUE(info.contains("Codec ID: A_OPUS"));
        EXPECT_TRUE(info.contains(head.toBytes().toHex(' '))) << "the OpusHead is the audio track's private data";
        // Every packet decodes (ffmpeg reads the whole file without an error).
        const QByteArray errors = test::runTool("ffmpeg", {"-v", "error", "-i", file, "-f", "null", "-"});
        EXPECT_TRUE(errors.isEmpty()) << errors.constData();
    }
}

// The track's pixel size is the stream's own (its SPS), whatever the codec header claimed.
TEST_F(StreamRecorderTest, ThePixelSizeComesFromTheStreamNotTheHeader)
{
    const H264Fixture f = H264Fixture::make(dir.path(), 64, 48, 10, 5, 0);
    ASSERT_FALSE(f.packets.isEmpty());
    recorder.setVideoMetadata({mirror::VideoStreamMetadata::H264, 65535, 65535});
    recorder.addVideoPacket(f.packets[0]);
    recorder.start(path("sized.mkv"));
    for (qsizetype i = 1; i < f.packets.size(); ++i)
        recorder.addVideoPacket(f.packets[i]);
    EXPECT_EQ(recorder.stop(), path("sized.mkv"));
    const Probe p = Probe::of(path("sized.mkv"));
    EXPECT_EQ(p.pixelWidth, 64);
    EXPECT_EQ(p.pixelHeight, 48);
}

namespace {

// A phone's AAC stream: FFmpeg's own AAC encoder (as a phone without Opus gives it), read out
// of ADTS into the AudioSpecificConfig and the raw frames the server sends.
struct AacStream {
    QByteArray config;
    QList<QByteArray> frames;

    static AacStream make(const QString &dir, double seconds)
    {
        const QString file = dir + "/tone.aac";
        test::runTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                 QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(seconds),
                                 "-ac", "2", "-c:a", "aac", "-b:a", "128k", "-f", "adts", file});
        QFile in(file);
        AacStream s;
        if (!in.open(QIODevice::ReadOnly)) {
            ADD_FAILURE() << "no AAC from ffmpeg";
            return s;
        }
        const QByteArray all = in.readAll();
        for (qsizetype at = 0; at + 7 <= all.size();) {
            const auto *h = reinterpret_cast<const uchar *>(all.constData() + at);
            const int length = ((h[3] & 0x03) << 11) | (h[4] << 3) | (h[5] >> 5);
            const int header = (h[1] & 0x01) ? 7 : 9; // without or with a CRC
            if (h[0] != 0xff || (h[1] & 0xf0) != 0xf0 || length <= header || at + length > all.size()) {
                ADD_FAILURE() << "bad ADTS at " << at;
                break;
            }
            if (s.config.isEmpty()) {
                const int object = (h[2] >> 6) + 1, index = (h[2] >> 2) & 0x0f;
                const int channels = ((h[2] & 0x01) << 2) | (h[3] >> 6);
                s.config.append(char((object << 3) | (index >> 1)));
                s.config.append(char(((index & 1) << 7) | (channels << 3)));
            }
            s.frames.append(all.mid(at + header, length - header));
            at += length;
        }
        return s;
    }
};

} // namespace

// A phone without Opus sends AAC: the recording carries it as an A_AAC track whose private
// data is the AudioSpecificConfig the phone sent, every frame at its time.
TEST_F(StreamRecorderTest, AacSoundIsAnAacTrackBesideTheVideo)
{
    const H264Fixture f = H264Fixture::make(dir.path(), 64, 48, 30, 30, 5'000'000); // 1 s
    const AacStream aac = AacStream::make(dir.path(), 1.0);
    ASSERT_GE(aac.frames.size(), 40);
    const mirror::AudioFormat format = mirror::AudioFormat::aac(aac.config);
    ASSERT_EQ(format.sampleRate, 48000);
    ASSERT_EQ(format.channels, 2);
    StreamRecorder r;
    r.setVideoMetadata({mirror::VideoStreamMetadata::H264, 64, 48});
    r.setAudioHead(format);
    r.addVideoPacket(f.packets[0]);
    const QString file = path("aac.mkv");
    r.start(file);
    const quint64 firstVideoPts = f.packets[0].pts;
    qsizetype next = 0;
    auto audioPts = [](qsizetype i) { return quint64(5'000'000) + quint64(i) * 1024 * 1'000'000 / 48000; };
    for (qsizetype i = 1; i < f.packets.size(); ++i) {
        r.addVideoPacket(f.packets[i]);
        // The sound keeps up with the picture, on its own clock.
        for (; next < aac.frames.size() && audioPts(next) - audioPts(0) <= f.packets[i].pts - firstVideoPts; ++next)
            r.addAudioPacket({mirror::VideoPacket::Type::Data, audioPts(next), std::nullopt, aac.frames[next]});
    }
    r.stop();
    ASSERT_GE(next, 40);

    const QJsonObject json = QJsonDocument::fromJson(test::runTool(
        "ffprobe", {"-v", "error", "-count_packets", "-count_frames", "-show_streams", "-show_entries",
                    "packet=stream_index,pts_time", "-of", "json", file})).object();
    const QJsonArray streams = json["streams"].toArray();
    ASSERT_EQ(streams.size(), 2);
    const QJsonObject audio = streams[1].toObject();
    EXPECT_EQ(audio["codec_name"].toString(), "aac");
    EXPECT_EQ(audio["sample_rate"].toString(), "48000");
    EXPECT_EQ(audio["channels"].toInt(), 2);
    EXPECT_EQ(audio["nb_read_packets"].toString().toInt(), next);
    EXPECT_EQ(audio["nb_read_frames"].toString().toInt(), next) << "every frame decodes";
    // Its duration: first to last frame at 1024 samples each (Matroska keeps milliseconds).
    double first = -1, last = -1;
    for (const QJsonValue &p : json["packets"].toArray()) {
        if (p.toObject()["stream_index"].toInt() != 1)
            continue;
        const double t = p.toObject()["pts_time"].toString().toDouble();
        if (first < 0)
            first = t;
        last = t;
    }
    EXPECT_NEAR(last - first, double(next - 1) * 1024 / 48000, 0.002);
    const QByteArray info = test::runTool("mkvinfo", {"-X", file});
    EXPECT_TRUE(info.contains("Codec ID: A_AAC"));
    EXPECT_TRUE(info.contains(aac.config.toHex(' '))) << "the AudioSpecificConfig is the track's private data";
    const QByteArray errors = test::runTool("ffmpeg", {"-v", "error", "-i", file, "-f", "null", "-"});
    EXPECT_TRUE(errors.isEmpty()) << errors.constData();
}
