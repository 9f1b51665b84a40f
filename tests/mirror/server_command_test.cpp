#include "mirror/server_client.h"
#include "mirror/server_options.h"
#include "mirror/server_output_lines.h"

#include <gtest/gtest.h>

using namespace vexmira::mirror;

namespace {
std::string joined(const QStringList &words)
{
    return words.join(QLatin1Char(' ')).toStdString();
}
} // namespace

TEST(ServerCommand, CommandLineAndSocketNameOfASession)
{
    struct Case {
        const char *name;
        uint32_t scid;
        bool forward;
        const char *socket;
        const char *options;
    };
    const Case cases[] = {
        {"session id 0x1a2b", 0x1a2b, false, "localabstract:scrcpy_00001a2b",
         "max_size=1920 max_fps=30 send_device_meta=false send_dummy_byte=false scid=1a2b audio=false"},
        {"session id 0", 0, false, "localabstract:scrcpy_00000000",
         "max_size=1920 max_fps=30 send_device_meta=false send_dummy_byte=false scid=0 audio=false"},
        {"largest session id", 0x7fffffff, false, "localabstract:scrcpy_7fffffff",
         "max_size=1920 max_fps=30 send_device_meta=false send_dummy_byte=false scid=7fffffff audio=false"},
        {"forward fallback", 0xabc, true, "localabstract:scrcpy_00000abc",
         "max_size=1920 max_fps=30 tunnel_forward=true send_device_meta=false send_dummy_byte=false scid=abc audio=false"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ServerOptions options = ServerOptions::forSession(c.scid);
        options.tunnelForward = c.forward;
        EXPECT_EQ(options.socketName().toStdString(), c.socket);
        EXPECT_EQ(joined(ServerClient::commandLine(ServerClient::DefaultPath, ServerClient::Version, options)),
                  std::string("CLASSPATH=/data/local/tmp/scrcpy-server.jar app_process / "
                              "com.genymobile.scrcpy.Server 2.6.1 ") + c.options);
        // With the sound on, every audio option is the server's default (audio, opus, 128
        // kbit/s, the phone's output): only audio=false goes.
        options.forwardAudio();
        std::string withSound = c.options;
        withSound.erase(withSound.find(" audio=false"));
        EXPECT_EQ(joined(options.toWords()), withSound);
    }
}

TEST(ServerCommand, ASessionsSettingsBecomeItsOptions)
{
    SessionSettings settings;
    settings.videoEncoder = QStringLiteral("OMX.google.h264.encoder");
    EXPECT_EQ(joined(ServerOptions::forSession(7, settings).toWords()),
              "max_size=1920 max_fps=30 send_device_meta=false send_dummy_byte=false scid=7 "
              "video_encoder=OMX.google.h264.encoder audio=false");
    settings.audio = true;
    EXPECT_EQ(joined(ServerOptions::forSession(7, settings).toWords()),
              "max_size=1920 max_fps=30 send_device_meta=false send_dummy_byte=false scid=7 "
              "video_encoder=OMX.google.h264.encoder");
    settings.aac = true;
    EXPECT_EQ(joined(ServerOptions::forSession(7, settings).toWords()),
              "max_size=1920 max_fps=30 send_device_meta=false send_dummy_byte=false scid=7 "
              "video_encoder=OMX.google.h264.encoder audio_codec=aac");
}

TEST(ServerCommand, WritesOnlyOptionsThatDifferFromTheDefaults)
{
    ServerOptions options;
    EXPECT_TRUE(options.toWords().isEmpty()) << joined(options.toWords());
    options.videoBitRate = 4000000;
    options.logLevel = QStringLiteral("info");
    options.lockVideoOrientation = 0;
    options.videoCodecOptions = QStringLiteral("profile=1");
    options.powerOn = false;
    EXPECT_EQ(joined(options.toWords()),
              "log_level=info lock_video_orientation=0 power_on=false video_bit_rate=4000000 "
              "video_codec_options=profile=1");
    EXPECT_EQ(ServerOptions::snakeCase(QStringLiteral("sendDeviceMeta")), QStringLiteral("send_device_meta"));
    for (int i = 0; i < 200; ++i)
        EXPECT_LE(ServerOptions::randomScid(), 0x7fffffffu);
}

TEST(ServerOutputLines, CutsLinesAcrossReads)
{
    struct Case {
        const char *name;
        QList<QByteArray> reads;
        QStringList lines;
        QStringList rest;
    };
    const Case cases[] = {
        {"two lines in one read", {"a\nb\n"}, {"a", "b"}, {}},
        {"a line split across reads", {"[server] INFO: Dev", "ice: Pixel\n"}, {"[server] INFO: Device: Pixel"}, {}},
        {"text after the last line feed waits", {"one\ntw", "o"}, {"one"}, {"two"}},
        {"a character split across reads", {"\xe6\x9c", "\x8d\xe5\x8a\xa1\n"}, {QString::fromUtf8("服务")}, {}},
        {"empty lines kept, carriage return kept", {"\n\r\n"}, {"", "\r"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ServerOutputLines splitter;
        QStringList lines;
        for (const QByteArray &read : c.reads)
            lines += splitter.feed(read);
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(splitter.finish(), c.rest);
    }
}

// The server's failure lines as it prints them, and lines that only look alike.
TEST(ServerProblems, RecognisedByLine)
{
    const struct {
        const char *line;
        vexmira::mirror::ServerProblem problem;
    } cases[] = {
        {"java.lang.SecurityException: Injecting input events requires the caller (or the source of the "
         "instrumentation, if any) to have the INJECT_EVENTS permission.",
         ServerProblem::InjectionRefused},
        {"ERROR: Failed to initialize audio/opus, error 0xfffffff4", ServerProblem::OpusUnavailable},
        {"WARN: On Android 11, audio capture must be started in the foreground, make sure that the "
         "device is unlocked when starting scrcpy.",
         ServerProblem::AudioNeedsUnlock},
        {"ERROR: Encoding error: android.media.MediaCodec$CodecException: Error 0xfffffc0e",
         ServerProblem::VideoEncoderFailed},
        {"ERROR: Video encoder 'OMX.foo' for codec h264 not found", ServerProblem::VideoEncoderFailed},
        {"ERROR: Audio encoder 'c2.foo' for codec opus not found", ServerProblem::None},
        {"DEBUG: Using video encoder: 'OMX.qcom.video.encoder.avc'", ServerProblem::None},
        {"INFO: Device: [Xiaomi] Redmi (Android 11)", ServerProblem::None},
    };
    for (const auto &c : cases)
        EXPECT_EQ(recogniseServerProblem(QString::fromUtf8(c.line)), c.problem) << c.line;
    EXPECT_EQ(listedVideoEncoder(u"    --video-codec=h264 --video-encoder='OMX.qcom.video.encoder.avc'"),
              "OMX.qcom.video.encoder.avc");
    EXPECT_EQ(listedVideoEncoder(u"    --video-codec=h265 --video-encoder=c2.android.hevc.encoder   (sw)"),
              "c2.android.hevc.encoder");
    EXPECT_EQ(listedVideoEncoder(u"INFO: nothing here"), "");
}
