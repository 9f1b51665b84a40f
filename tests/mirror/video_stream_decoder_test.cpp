/*
 * Feeds short generated H.264 clips to a VideoStreamDecoder and checks what comes out through its
 * signals and counters. Writes go in on the main thread and units are submitted from there, while
 * decoded pictures come back only once the event loop runs. So a check placed right after a write
 * sees the state before any picture is handed out, and a check on pictures first waits with
 * spinUntil. The later tests build on this to cover back pressure, recovery after a refused unit,
 * and holding units back while nobody looks at the picture.
 */
#include "core/error.h"
#include "mirror/h264_clip.h"
#include "mirror/video_stream_decoder.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace vexmira;
using namespace vexmira::mirror;
using vexmira::test::H264Clip;
using vexmira::test::spinUntil;

namespace {

// The longest a wait for the decoder thread may last before the test fails.
constexpr auto FrameTimeout = std::chrono::seconds(60);

// The clip's packets are one configuration followed by one packet per picture, so 5 frames give 6
// packets. The baseline profile has no B-frames, so pictures come out in the order they were
// written.
H264Clip clipOf(const char *size, int frames)
{
    return H264Clip::make(QStringLiteral("testsrc=size=%1:rate=30").arg(size), frames,
                          {"-profile:v", "baseline"});
}

// Gives the message of the Error that write throws, or an empty string when the packet is taken.
// Only failures raised inside the call show up here; those found later on the decoder thread
// arrive through the failed signal.
QString errorOf(VideoStreamDecoder &decoder, const VideoPacket &packet)
{
    try {
        decoder.write(packet);
    } catch (const Error &e) {
        return e.message();
    }
    return {};
}

} // namespace

TEST(VideoStreamDecoder, PrependsPendingConfigurationAndDecodesEveryFrame)
{
    const H264Clip clip = clipOf("96x200", 5);
    ASSERT_TRUE(clip.isValid()) << clip.error.toStdString();
    const auto packets = clip.packets();
    ASSERT_EQ(packets.size(), 6);

    VideoStreamDecoder decoder;
    QList<QByteArray> units;
    QList<VideoFrame> frames;
    QObject::connect(&decoder, &VideoStreamDecoder::unitSubmitted, [&](const QByteArray &u) { units.append(u); });
    QObject::connect(&decoder, &VideoStreamDecoder::frameDecoded, [&](const VideoFrame &f) { frames.append(f); });
    for (const VideoPacket &p : packets)
        decoder.write(p);

    // Six packets make five units because the configuration is not submitted by itself. No wait is
    // needed: unitSubmitted is emitted during write.
    ASSERT_EQ(units.size(), 5);
    EXPECT_EQ(units[0], packets[0].data + packets[1].data) << "configuration joined to the first frame";
    EXPECT_EQ(units[1], packets[2].data) << "later frames go alone";
    // The hex digits are the profile, constraint and level bytes of the stream's sequence
    // parameter set, so another clip size or encoder profile can change them.
    EXPECT_EQ(decoder.codecString(), QStringLiteral("avc1.42C00B"));
    EXPECT_EQ(decoder.frameSize(), QSize(96, 200)) << "sized from the configuration already";

    ASSERT_TRUE(spinUntil([&] { return frames.size() == 5; }, FrameTimeout));
    for (const VideoFrame &f : frames) {
        EXPECT_EQ(f.size(), QSize(96, 200));
        EXPECT_EQ(f.layout(), VideoFrame::Layout::Yuv420Planar) << "the decoder's planes, as they are";
        EXPECT_EQ(f.toImage().size(), QSize(96, 200));
        EXPECT_EQ(f.toImage().format(), QImage::Format_RGBX8888);
    }
    // testsrc draws a colour bar pattern: the picture is not a flat colour.
    EXPECT_NE(frames[0].toImage().pixel(5, 5), frames[0].toImage().pixel(90, 5));
    // The newest picture handed out and the one the decoder keeps must be the same frame.
    EXPECT_EQ(decoder.currentFrame(), frames.last());
}

TEST(VideoStreamDecoder, SecondConfigurationReplacesThePendingOne)
{
    const auto packets = clipOf("64x64", 2).packets();
    ASSERT_EQ(packets.size(), 3);
    VideoPacket other = packets[0];
    other.data = packets[0].data + QByteArray::fromHex("0000000109f0"); // still valid, differs

    VideoStreamDecoder decoder;
    QList<QByteArray> units;
    QObject::connect(&decoder, &VideoStreamDecoder::unitSubmitted, [&](const QByteArray &u) { units.append(u); });
    decoder.write(packets[0]);
    decoder.write(other);
    decoder.write(packets[1]);
    ASSERT_EQ(units.size(), 1);
    // The replacement starts with the same bytes as the first configuration, so only comparing the
    // whole unit shows that the first was discarded and not joined in front.
    EXPECT_EQ(units[0], other.data + packets[1].data);
}

TEST(VideoStreamDecoder, FollowsANewSizeAfterRotation)
{
    const auto portrait = clipOf("64x128", 2).packets();
    const auto landscape = clipOf("128x64", 2).packets();
    ASSERT_EQ(portrait.size(), 3);
    ASSERT_EQ(landscape.size(), 3);

    VideoStreamDecoder decoder;
    QList<QSize> sizes;
    QObject::connect(&decoder, &VideoStreamDecoder::frameSizeChanged, [&](QSize s) { sizes.append(s); });
    for (const auto &p : portrait)
        decoder.write(p);
    // Both portrait pictures are out before the new configuration goes in. The count carries on
    // across configurations, which is why the second wait is for 2 + 2 = 4.
    ASSERT_TRUE(spinUntil([&] { return decoder.framesDecoded() == 2; }, FrameTimeout));
    for (const auto &p : landscape)
        decoder.write(p);
    ASSERT_TRUE(spinUntil([&] { return decoder.framesDecoded() == 4; }, FrameTimeout));
    EXPECT_EQ(decoder.currentFrame().size(), QSize(128, 64));
    // Four pictures but two entries: the signal reports a change of size, not each picture.
    EXPECT_EQ(sizes, (QList<QSize>{{64, 128}, {128, 64}}));
}

TEST(VideoStreamDecoder, RefusesPacketsItCannotTakeAndStaysClosed)
{
    const auto packets = clipOf("64x64", 1).packets();
    ASSERT_EQ(packets.size(), 2);
    struct Case {
        const char *name;
        QList<VideoPacket> before;
        VideoPacket packet;
        const char *error;
    };
    const Case cases[] = {
        {"data before any configuration", {}, packets[1], "Decoder is not configured"},
        {"configuration that does not parse", {},
         {VideoPacket::Type::Configuration, 0, {}, QByteArray::fromHex("00000001 68ce3c80")}, "Invalid data"},
    };
    // Each case needs its own decoder, because the first refused packet closes it for good. The
    // last check writes a valid configuration, packets[0], to show that even good data does not
    // reopen it.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VideoStreamDecoder decoder;
        EXPECT_EQ(errorOf(decoder, c.packet), QString::fromUtf8(c.error));
        EXPECT_TRUE(decoder.isClosed());
        EXPECT_EQ(errorOf(decoder, packets[0]), QStringLiteral("Decoder is closed"));
    }
}

TEST(VideoStreamDecoder, DisposeKeepsTheLastFrame)
{
    const auto packets = clipOf("64x64", 3).packets();
    VideoStreamDecoder decoder;
    for (const auto &p : packets)
        decoder.write(p);
    ASSERT_TRUE(spinUntil([&] { return decoder.framesDecoded() == 3; }, FrameTimeout));
    const VideoFrame last = decoder.currentFrame();
    decoder.dispose();
    // A second dispose must do no harm and must not clear the kept frame.
    decoder.dispose();
    EXPECT_TRUE(decoder.isClosed());
    EXPECT_EQ(decoder.currentFrame(), last);
    // Without this, two null frames would compare equal and the check above would prove nothing.
    EXPECT_FALSE(last.isNull());
}

namespace {
// What the writing coroutine reports back. It writes through a raw pointer, so the object has to
// outlive the coroutine. done is set after a failure too, so it means finished, not succeeded.
struct Writer {
    int mostInFlight = 0;
    bool failed = false; // a write failed
    bool done = false;
};

// Writes every packet, waiting for room after each as the session's pipeline does; records
// the most units ever in flight.
QCoro::Task<void> writeWithBackPressure(VideoStreamDecoder *decoder, QList<VideoPacket> packets,
                                        Writer *writer)
{
    try {
        // The packets are a by-value parameter, so they live in the coroutine's frame. A reference
        // to the caller's temporary list would dangle after the first suspension.
        for (const VideoPacket &p : packets) {
            decoder->write(p);
            // Read straight after the write and before any wait, when the count is at its highest.
            writer->mostInFlight = std::max(writer->mostInFlight, decoder->unitsInFlight());
            // Room is checked again after each wake instead of being taken for granted.
            while (!decoder->hasRoom())
                co_await decoder->waitForRoom();
        }
    } catch (const Error &) {
        writer->failed = true;
    }
    writer->done = true;
}
} // namespace

TEST(VideoStreamDecoder, UnitsStayInFlightUntilTheirFramesAreHandedOut)
{
    const H264Clip clip = clipOf("96x200", 12);
    ASSERT_TRUE(clip.isValid()) << clip.error.toStdString();
    const auto packets = clip.packets();

    VideoStreamDecoder decoder;
    int frames = 0;
    QObject::connect(&decoder, &VideoStreamDecoder::frameDecoded, [&](const VideoFrame &) { ++frames; });
    // Written without giving the main thread a turn: decoded pictures cannot be handed out,
    // so every unit counts, and the writer is told to wait.
    for (const VideoPacket &p : packets)
        decoder.write(p);
    // Twelve units from thirteen packets, as the configuration travels with the first picture. The
    // clip has to be long enough to use up the room, or the next check would not hold.
    EXPECT_EQ(decoder.unitsInFlight(), 12);
    EXPECT_FALSE(decoder.hasRoom());
    ASSERT_TRUE(spinUntil([&] { return frames == 12; }, FrameTimeout));
    // Waited for separately, so the test does not depend on whether the last unit is released
    // before or after its frame's signal.
    ASSERT_TRUE(spinUntil([&] { return decoder.unitsInFlight() == 0; }, FrameTimeout));
    EXPECT_TRUE(decoder.hasRoom());
}

TEST(VideoStreamDecoder, AWriterThatWaitsForRoomKeepsTheQueueShortAndLosesNothing)
{
    const H264Clip clip = clipOf("320x240", 40);
    ASSERT_TRUE(clip.isValid()) << clip.error.toStdString();
    VideoStreamDecoder decoder;
    int frames = 0;
    QObject::connect(&decoder, &VideoStreamDecoder::frameDecoded, [&](const VideoFrame &) { ++frames; });
    Writer writer;
    writeWithBackPressure(&decoder, clip.packets(), &writer);
    // Both conditions are needed: the writer can finish while its last units are still being
    // decoded.
    ASSERT_TRUE(spinUntil([&] { return writer.done && frames == 40; }, FrameTimeout)) << frames << " frames";
    EXPECT_FALSE(writer.failed);
    // The writer goes on only when there is room, and a write adds at most one unit, so the count
    // can reach the limit but not pass it.
    EXPECT_LE(writer.mostInFlight, VideoStreamDecoder::MaxUnitsInFlight);
    EXPECT_GE(writer.mostInFlight, 1);
}

TEST(VideoStreamDecoder, DisposeReleasesAWaitingWriter)
{
    const H264Clip clip = clipOf("96x200", 12);
    ASSERT_TRUE(clip.isValid()) << clip.error.toStdString();
    auto *decoder = new VideoStreamDecoder;
    // Nothing is handed out before the event loop runs, so the writer stops after
    // MaxUnitsInFlight units; dispose must wake it, and its next write fails as on a closed
    // decoder.
    Writer writer;
    writeWithBackPressure(decoder, clip.packets(), &writer);
    // Holds only while the clip has more pictures than MaxUnitsInFlight. QCoro tasks start at
    // once, so the writer has already run up to its first wait when the call returns.
    EXPECT_FALSE(writer.done);
    EXPECT_EQ(decoder->unitsInFlight(), VideoStreamDecoder::MaxUnitsInFlight);
    decoder->dispose();
    // No event loop turn comes between, so dispose itself must resume the writer and let it run to
    // its end. Only then may the decoder be deleted, as the coroutine uses its pointer.
    EXPECT_TRUE(writer.done);
    EXPECT_TRUE(writer.failed);
    delete decoder;
}

// One access unit the decoder refuses costs the pictures up to the next key frame, not the
// rest of the session; only key frames refused again and again fail it.
TEST(VideoStreamDecoder, RecoversAtTheNextKeyFrameAfterABadUnit)
{
    // A key frame every 3 pictures, with scene cut detection off so that the encoder adds none of
    // its own. The packet indexes below depend on this.
    const auto packets = H264Clip::make(QStringLiteral("testsrc=size=64x64:rate=30"), 6,
                                        {"-profile:v", "baseline", "-g", "3", "-keyint_min", "3",
                                         "-sc_threshold", "0"})
                             .packets();
    ASSERT_EQ(packets.size(), 7); // configuration, then key frames at pictures 0 and 3
    // A slice naming a picture parameter set that was never sent.
    VideoPacket bad = packets[2];
    bad.data = QByteArray::fromHex("0000000141e2") + QByteArray(32, '\x55');

    VideoStreamDecoder decoder;
    bool failed = false;
    QObject::connect(&decoder, &VideoStreamDecoder::failed, [&] { failed = true; });
    decoder.write(packets[0]);
    decoder.write(packets[1]);
    decoder.write(packets[2]);
    // Lets the two good pictures out first, so the bad unit cannot affect their count.
    ASSERT_TRUE(spinUntil([&] { return decoder.framesDecoded() == 2; }, FrameTimeout));
    decoder.write(bad);
    decoder.write(packets[3]); // skipped: it refers to what went before
    for (int i = 4; i < 7; ++i)
        decoder.write(packets[i]);
    // Two pictures from before the bad unit and three from the key frame in packets[4] onwards
    // make 5. Stopping on failed as well avoids sitting out the whole timeout.
    ASSERT_TRUE(spinUntil([&] { return decoder.framesDecoded() == 5 || failed; }, FrameTimeout));
    EXPECT_FALSE(failed);
    EXPECT_FALSE(decoder.isClosed());
    EXPECT_EQ(decoder.framesDecoded(), 5);

    VideoStreamDecoder stubborn;
    QObject::connect(&stubborn, &VideoStreamDecoder::failed, [&] { failed = true; });
    stubborn.write(packets[0]);
    VideoPacket badKey = packets[1];
    badKey.data = QByteArray::fromHex("0000000165e2") + QByteArray(32, '\x55');
    // Three refused key frames in a row are enough to fail the decoder. The refusal comes from the
    // decoder thread, so it is awaited as a signal and not caught from write.
    for (int i = 0; i < 3; ++i)
        stubborn.write(badKey);
    EXPECT_TRUE(spinUntil([&] { return failed; }, FrameTimeout));
}

// While nobody sees the picture the decoder only keeps up: units wait, those before a key
// frame are dropped undecoded (their parameter sets carried over), and wanting the picture
// again decodes what waited at once and hands out only the newest frame.
TEST(VideoStreamDecoder, WhileThePictureIsNotWantedOnlyTheNewestIsDecodedAndHandedOut)
{
    const auto packets = H264Clip::make(QStringLiteral("testsrc=size=96x200:rate=30"), 10,
                                        {"-profile:v", "baseline", "-g", "4", "-keyint_min", "4",
                                         "-sc_threshold", "0"})
                             .packets();
    ASSERT_EQ(packets.size(), 11); // configuration, then key frames at pictures 0, 4 and 8
    QList<VideoFrame> reference;
    {
        // Decodes the same packets with the picture wanted, so that reference[i] is picture i for
        // the pixel comparisons below.
        VideoStreamDecoder all;
        QObject::connect(&all, &VideoStreamDecoder::frameDecoded, [&](const VideoFrame &f) { reference.append(f); });
        for (const VideoPacket &p : packets)
            all.write(p);
        ASSERT_TRUE(spinUntil([&] { return reference.size() == 10; }, FrameTimeout));
    }

    VideoStreamDecoder decoder;
    int submitted = 0;
    QList<VideoFrame> frames;
    QObject::connect(&decoder, &VideoStreamDecoder::unitSubmitted, [&] { ++submitted; });
    QObject::connect(&decoder, &VideoStreamDecoder::frameDecoded, [&](const VideoFrame &f) { frames.append(f); });
    decoder.setPictureWanted(false);
    for (int i = 0; i <= 7; ++i) // the configuration and pictures 0 to 6
        decoder.write(packets[i]);
    EXPECT_EQ(submitted, 0) << "nothing goes to the decoder thread";
    // The configuration is written too but does not count as a held unit.
    EXPECT_EQ(decoder.unitsHeld(), 3) << "pictures 4 to 6: those before the key frame 4 are dropped";

    decoder.setPictureWanted(true);
    EXPECT_EQ(submitted, 1) << "what waited goes as one batch";
    EXPECT_EQ(decoder.unitsHeld(), 0);
    // Waits for the decoder to run empty and not for one frame, so that a surplus picture would
    // have arrived before the count is checked.
    ASSERT_TRUE(spinUntil([&] { return decoder.unitsInFlight() == 0; }, FrameTimeout));
    ASSERT_EQ(frames.size(), 1) << "only the newest picture is handed out";
    EXPECT_EQ(frames[0].toImage(), reference[6].toImage());
    // Pictures 4, 5 and 6 were decoded though only 6 was handed out. A total of 7 would mean the
    // dropped ones had been decoded as well.
    EXPECT_EQ(decoder.framesDecoded(), 3u);

    // Packet i carries picture i - 1, so these are pictures 7 to 9. With the one handed out
    // before, that makes 4 frames, the last being picture 9.
    for (int i = 8; i <= 10; ++i) // wanted again: every picture, as it comes
        decoder.write(packets[i]);
    ASSERT_TRUE(spinUntil([&] { return frames.size() == 4; }, FrameTimeout));
    EXPECT_EQ(frames[3].toImage(), reference[9].toImage());
}

TEST(VideoStreamDecoder, HeldUnitsStayBoundedAndAreDecodedInBatches)
{
    // Ten pictures more than the backlog limit, so the held units must be passed on at least once
    // although the picture is never wanted.
    const H264Clip clip = clipOf("64x64", VideoStreamDecoder::MaxBacklogUnits + 10);
    ASSERT_TRUE(clip.isValid()) << clip.error.toStdString();
    VideoStreamDecoder decoder;
    int submitted = 0, handedOut = 0, mostHeld = 0;
    QObject::connect(&decoder, &VideoStreamDecoder::unitSubmitted, [&] { ++submitted; });
    QObject::connect(&decoder, &VideoStreamDecoder::frameDecoded, [&] { ++handedOut; });
    decoder.setPictureWanted(false);
    for (const VideoPacket &p : clip.packets()) {
        decoder.write(p);
        mostHeld = std::max(mostHeld, decoder.unitsHeld());
    }
    // Strictly below the limit: the write that would fill the backlog submits it before returning.
    EXPECT_LT(mostHeld, VideoStreamDecoder::MaxBacklogUnits);
    EXPECT_GE(submitted, 1);
    // A batch counts as one unit in flight, however many pictures it contains.
    EXPECT_LE(decoder.unitsInFlight(), submitted);
    const int held = decoder.unitsHeld();
    ASSERT_TRUE(spinUntil([&] { return decoder.unitsInFlight() == 0; }, FrameTimeout));
    // Whatever is not still held has been decoded. If the limit were 60, a clip of 70 pictures
    // with 10 held would give 60.
    EXPECT_EQ(decoder.framesDecoded(), quint64(VideoStreamDecoder::MaxBacklogUnits + 10 - held));
    EXPECT_EQ(handedOut, submitted) << "one picture a batch";
}
