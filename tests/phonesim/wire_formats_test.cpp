// Parsers of the simulated phone's inputs: control messages, command lines, server
// options, public keys; and the frame stamp and the video size rule.
#include "phonesim/adb_public_key.h"
#include "phonesim/command_interpreter.h"
#include "phonesim/control_message.h"
#include "phonesim/daemon_stream.h"
#include "phonesim/frame_stamp.h"
#include "phonesim/server_options.h"
#include "phonesim/video_streamer.h"

#include "core/error.h"
#include "support/run_task.h"

#include <QtEndian>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <gtest/gtest.h>

using namespace vexmira::phonesim;
using vexmira::test::runTask;

namespace {

// Feeds `bytes` to a stream (then ends it) and reads control messages until the end.
std::vector<ControlMessage> decode(const QByteArray &bytes)
{
    // The whole input and the end of the stream are in place before the first read, so read()
    // never has to wait for more data. An empty result ends the loop below, whether the bytes
    // stopped at a message boundary or in the middle of a message.
    DaemonStream stream(nullptr, 1, 1, QStringLiteral("control"), std::nullopt);
    stream.receive(bytes);
    stream.closedByPeer();
    std::vector<ControlMessage> out;
    while (auto m = runTask(ControlMessage::read(stream)))
        out.push_back(*m);
    return out;
}

// The error that stops the reader, or an empty text when the bytes simply run out.
QString decodeError(const QByteArray &bytes)
{
    // Same set-up as decode(), but for input that makes the reader throw. Bytes that merely run
    // out give the empty text, so a test can tell a refusal from a truncated message.
    DaemonStream stream(nullptr, 1, 1, QStringLiteral("control"), std::nullopt);
    stream.receive(bytes);
    stream.closedByPeer();
    // The stream comes in as a reference parameter, and the coroutine keeps only that reference.
    // It stays valid because runTask() drives the task to its end before `stream` leaves scope.
    auto readAll = [](DaemonStream &s) -> QCoro::Task<QString> {
        try {
            while (co_await ControlMessage::read(s)) {
            }
        } catch (const vexmira::Error &e) {
            co_return e.message();
        }
        co_return QString();
    };
    return runTask(readAll(stream));
}

TEST(ControlMessageTest, DecodesEveryMessageOfTheProtocol)
{
    struct Case {
        const char *hex;
        QJsonObject fields; // expected subset of toJson()
    };
    // The numbers are big-endian. The first row splits into type 02, action 00, eight bytes of
    // pointer id (-2), x 0x64 = 100, y 0xc8 = 200, 0x0438 x 0x0780 = 1080 x 1920, pressure 0x8000
    // = 0.5, then two four-byte button fields: 32 bytes in total. Pressure ffff must give exactly
    // 1.0, not 65535/65536. Scroll amounts are signed: 7fff is 1.0, 8000 is -1.0, 4000 is 0.5 and
    // c000 is -0.5. The 64-bit pointer id and sequence are expected as text.
    const Case cases[] = {
        {"0200fffffffffffffffe00000064000000c8043807808000000000010000000" "1",
         {{"type", "InjectTouch"}, {"action", 0}, {"pointerId", "-2"}, {"pointerX", 100}, {"pointerY", 200},
          {"screenWidth", 1080}, {"screenHeight", 1920}, {"pressure", 0.5}, {"actionButton", 1}, {"buttons", 1}}},
        {"0201ffffffffffffffff0000000000000000043807800000000000000000000000" ,
         {{"type", "InjectTouch"}, {"action", 1}, {"pointerId", "-1"}, {"pressure", 0.0}}},
        {"0200fffffffffffffffe000000000000000004380780ffff0000000000000000",
         {{"pressure", 1.0}}},
        {"00000000001d0000000000200000", {{"type", "InjectKeyCode"}, {"action", 0}, {"keyCode", 29}, {"metaState", 0x200000}}},
        {"0300000064000000c8043807807fff800000000000",
         {{"type", "InjectScroll"}, {"pointerX", 100}, {"scrollX", 1.0}, {"scrollY", -1.0}}},
        {"030000000000000000043807804000c00000000000", {{"scrollX", 0.5}, {"scrollY", -0.5}}},
        {"0401", {{"type", "BackOrScreenOn"}, {"action", 1}}},
        {"05", {{"type", "ExpandNotificationPanel"}}},
        {"06", {{"type", "ExpandSettingPanel"}}},
        {"07", {{"type", "CollapseNotificationPanel"}}},
        {"0801", {{"type", "GetClipboard"}, {"copyKey", 1}}},
        {"0900000000000000000100000003616263", {{"type", "SetClipboard"}, {"sequence", "0"}, {"paste", true}, {"text", "abc"}}},
        {"0a00", {{"type", "SetScreenPowerMode"}, {"mode", 0}}},
        {"0a02", {{"mode", 2}}},
        {"0b", {{"type", "RotateDevice"}}},
        {"0100000006e4bda0e5a5bd", {{"type", "InjectText"}, {"text", QString::fromUtf8("你好")}}},
    };
    for (const Case &c : cases) {
        const auto messages = decode(QByteArray::fromHex(c.hex));
        // Has to stop the test on failure, because front() below is undefined on an empty vector.
        ASSERT_EQ(messages.size(), 1u) << c.hex;
        const QJsonObject json = messages.front().toJson();
        // Only the listed fields are compared, so a row can leave out what an earlier row covers.
        // A misspelt key still fails, since value() then returns an undefined value.
        for (auto it = c.fields.begin(); it != c.fields.end(); ++it)
            EXPECT_EQ(json.value(it.key()), it.value()) << c.hex << " " << it.key().toStdString();
    }
}

TEST(ControlMessageTest, ReadsMessagesBackToBackAndStopsCleanlyOrLoudly)
{
    // Two messages in one chunk, then half a third: the reader ends without inventing one.
    const auto messages = decode(QByteArray::fromHex("0b" "0a02" "0200ffff"));
    ASSERT_EQ(messages.size(), 2u);
    // The one-byte 0b must consume nothing beyond itself; otherwise the second message would start
    // at the wrong byte and its mode would not be 2.
    EXPECT_EQ(messages[1].mode, 2);

    struct Bad {
        const char *hex;
        QString error;
    };
    // 0x63 is 99, and 0x0c is the first type after 0b, the highest one in the table above. The two
    // long texts announce 0x000fffff = 1048575 and 0x00100000 = 1048576 bytes, but none of those
    // bytes follow. The error must therefore come from the length field alone: a reader that first
    // waited for the text would hit the end of the stream and report nothing.
    const Bad bad[] = {
        {"63", QStringLiteral("Unknown control message type 99")},
        {"0c", QStringLiteral("Unknown control message type 12")},
        {"01000fffff", QStringLiteral("Control message text too long: 1048575 bytes")},
        {"0900000000000000000100100000", QStringLiteral("Control message text too long: 1048576 bytes")},
    };
    for (const Bad &b : bad)
        EXPECT_EQ(decodeError(QByteArray::fromHex(b.hex)), b.error) << b.hex;
}

TEST(ControlMessageTest, DeviceMessagesHaveTheirLayout)
{
    // Type 00, a four-byte big-endian length of 5, then the UTF-8 bytes of "hello".
    EXPECT_EQ(ControlMessage::clipboardMessage(QStringLiteral("hello")).toHex(), "000000000568656c6c6f");
    // Type 01 and the eight-byte sequence. Its bytes all differ, so a wrong byte order or a value
    // cut to 32 bits would show.
    EXPECT_EQ(ControlMessage::ackClipboardMessage(0x0102030405060708).toHex(), "010102030405060708");
}

TEST(CommandLineTest, SplitsLikeAShell)
{
    using C = CommandInterpreter::Command;
    // An expected command is written as environment assignments, words and connector. The
    // connector is the operator in front of the command, so it is empty for the first one on a
    // line.
    struct Case {
        QString line;
        std::vector<C> commands;
    };
    // In the mkdir row the quote closes, an escaped quote follows and a new quote opens, and the
    // three pieces join into one word. `$x` stays literal because variables are not expanded. An
    // assignment counts as environment only in front of the command word: CLASSPATH=/x.jar does,
    // while k=v after app_process is an ordinary word. Empty quotes still make a word, but
    // separators with nothing between them make no command.
    const Case cases[] = {
        {QStringLiteral("echo hi"), {{{}, {QStringLiteral("echo"), QStringLiteral("hi")}, {}}}},
        {QStringLiteral("mkdir -p '/data/local/it'\\''s'"),
         {{{}, {QStringLiteral("mkdir"), QStringLiteral("-p"), QStringLiteral("/data/local/it's")}, {}}}},
        {QStringLiteral("echo \"a \\\"b\\\" $x\" c\\ d"),
         {{{}, {QStringLiteral("echo"), QStringLiteral("a \"b\" $x"), QStringLiteral("c d")}, {}}}},
        {QStringLiteral("CLASSPATH=/x.jar app_process / Main 1 k=v"),
         {{{QStringLiteral("CLASSPATH=/x.jar")},
           {QStringLiteral("app_process"), QStringLiteral("/"), QStringLiteral("Main"), QStringLiteral("1"), QStringLiteral("k=v")}, {}}}},
        {QStringLiteral("true && false || echo x; exit 2"),
         {{{}, {QStringLiteral("true")}, {}},
          {{}, {QStringLiteral("false")}, QStringLiteral("&&")},
          {{}, {QStringLiteral("echo"), QStringLiteral("x")}, QStringLiteral("||")},
          {{}, {QStringLiteral("exit"), QStringLiteral("2")}, QStringLiteral(";")}}},
        {QStringLiteral("echo ''"), {{{}, {QStringLiteral("echo"), QString()}, {}}}},
        {QStringLiteral("  ;; "), {}},
    };
    for (const Case &c : cases) {
        const auto parsed = CommandInterpreter::parse(c.line);
        ASSERT_TRUE(parsed) << c.line.toStdString();
        // Stops on a mismatch, since the loop below uses one index for both lists.
        ASSERT_EQ(parsed->size(), c.commands.size()) << c.line.toStdString();
        for (size_t i = 0; i < parsed->size(); ++i) {
            EXPECT_EQ((*parsed)[i].env, c.commands[i].env) << c.line.toStdString();
            EXPECT_EQ((*parsed)[i].words, c.commands[i].words) << c.line.toStdString();
            EXPECT_EQ((*parsed)[i].connector, c.commands[i].connector) << c.line.toStdString();
        }
    }
    // An unclosed quote of either kind gives no result at all, rather than the words read up to
    // that point.
    EXPECT_FALSE(CommandInterpreter::parse(QStringLiteral("echo 'open")));
    EXPECT_FALSE(CommandInterpreter::parse(QStringLiteral("echo \"open")));
}

TEST(ServerOptionsTest, ParsesTheLaunchOptionsAndRefusesTheRest)
{
    QString error;
    // The options arrive together, in no special order. An empty value, as in
    // `video_codec_options=`, is accepted, and -1 is valid for lock_video_orientation although
    // max_fps refuses it below.
    const ServerOptions o = ServerOptions::parse(
        {QStringLiteral("max_size=1920"), QStringLiteral("max_fps=30"), QStringLiteral("tunnel_forward=true"),
         QStringLiteral("send_device_meta=false"), QStringLiteral("send_dummy_byte=false"),
         QStringLiteral("scid=1a2b"), QStringLiteral("audio=false"), QStringLiteral("log_level=info"),
         QStringLiteral("video_bit_rate=2000000"), QStringLiteral("lock_video_orientation=-1"),
         QStringLiteral("display_id=0"), QStringLiteral("power_on=true"), QStringLiteral("video_codec=h264"),
         QStringLiteral("video_codec_options=")},
        error);
    EXPECT_EQ(error, QString());
    EXPECT_EQ(o.maxSize, 1920);
    EXPECT_EQ(o.maxFps, 30);
    EXPECT_TRUE(o.tunnelForward);
    EXPECT_FALSE(o.sendDeviceMeta);
    EXPECT_FALSE(o.sendDummyByte);
    EXPECT_FALSE(o.audio);
    EXPECT_EQ(o.videoBitRate, 2000000);
    // The scid is read as hexadecimal and padded to eight digits: 1a2b becomes 00001a2b.
    EXPECT_EQ(o.socketName(), QStringLiteral("scrcpy_00001a2b"));

    struct Case {
        QString word;
        QString error;
    };
    // scid=80000000 is one more than the largest signed 32-bit number, 0x7fffffff. An unknown
    // name, a bad value, an unsupported codec and a word without `=` each have a message of their
    // own, and the text is compared in full.
    const Case cases[] = {
        {QStringLiteral("scid=0"), {}},
        {QStringLiteral("scid=80000000"), QStringLiteral("Invalid value for scid: 80000000")},
        {QStringLiteral("crop=1:2:3:4"), QStringLiteral("Unknown server option: crop")},
        {QStringLiteral("video_codec=av1"), QStringLiteral("Unsupported video codec: av1")},
        {QStringLiteral("audio=yes"), QStringLiteral("Invalid value for audio: yes")},
        {QStringLiteral("max_fps=-1"), QStringLiteral("Invalid value for max_fps: -1")},
        {QStringLiteral("display_id=3"), QStringLiteral("Invalid value for display_id: 3")},
        {QStringLiteral("novalue"), QStringLiteral("Invalid server option: novalue")},
    };
    for (const Case &c : cases) {
        // `error` is shared by the whole loop and not reset here. The one valid row comes first,
        // while the text is still empty from the parse above; a valid row placed after a failing
        // one would also require parse() to clear it.
        const ServerOptions parsed = ServerOptions::parse({c.word}, error);
        EXPECT_EQ(error, c.error) << c.word.toStdString();
        if (c.error.isEmpty()) {
            EXPECT_EQ(parsed.socketName(), QStringLiteral("scrcpy_00000000"));
        }
    }
    // Without a scid the name has no suffix, so leaving the option out differs from scid=0, which
    // gives scrcpy_00000000.
    EXPECT_EQ(ServerOptions{}.socketName(), QStringLiteral("scrcpy"));
}

TEST(VideoSizeTest, FitsMaxSizeWithSidesInMultiplesOfEight)
{
    struct Case {
        QSize display;
        int maxSize;
        QSize video;
    };
    // A maxSize of 0 means no limit, and a limit above the display does not enlarge the picture.
    // Otherwise the longer side shrinks to the limit and the shorter one follows: 1080 * 1920 /
    // 2400 = 864. Both sides are then rounded down to a multiple of 8, so 360 x 800 at 400 gives
    // 180 x 400 and finally 176 x 400, and a limit of 100 gives 96.
    const Case cases[] = {
        {{1080, 2400}, 0, {1080, 2400}},
        {{1080, 2400}, 1920, {864, 1920}},
        {{2400, 1080}, 1920, {1920, 864}},
        {{1080, 2400}, 4000, {1080, 2400}},
        {{360, 800}, 400, {176, 400}},
        {{1081, 2401}, 0, {1080, 2400}},
        {{1080, 1080}, 100, {96, 96}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(VideoStreamer::videoSize(c.display, c.maxSize), c.video) << c.maxSize;
}

TEST(FrameStampTest, SurvivesARoundTripAndRejectsDamage)
{
    const FrameStamp stamp{123456, 0xDEADBEEF, 42};
    // The stamp is made of 16-pixel cells that wrap into rows, so the width decides where each
    // cell lands. 128 pixels fit exactly eight cells side by side, while 1080 is not a multiple of
    // 16 and leaves a remainder at the right edge.
    for (int width : {128, 176, 1080}) {
        QImage image(width, 400, QImage::Format_RGB32);
        image.fill(qRgb(90, 140, 200));
        ASSERT_TRUE(stamp.drawInto(image));
        EXPECT_EQ(FrameStamp::read(image), stamp) << width;
        // Same picture as RGB24 bytes.
        const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
        // The raw overload takes the bytes per line separately from the width, because QImage may
        // pad its rows. The last argument is the number of bytes per pixel: 3 here, 1 for the luma
        // plane.
        EXPECT_EQ(FrameStamp::read(rgb.constBits(), rgb.width(), rgb.height(), int(rgb.bytesPerLine()), 3), stamp);
        // Same picture as a luma plane.
        const QImage luma = image.convertToFormat(QImage::Format_Grayscale8);
        EXPECT_EQ(FrameStamp::read(luma.constBits(), luma.width(), luma.height(), int(luma.bytesPerLine()), 1), stamp);
        // Flip one cell of the frame number: the check byte no longer matches.
        QImage damaged = image;
        const int perRow = FrameStamp::cellsPerRow(width);
        const int cell = 30;
        // Samples the middle of the cell to learn its present colour. With eight cells per row,
        // cell 30 is in column 6 of row 3, so the sample is taken at pixel (104, 56).
        const QRgb now = damaged.pixel((cell % perRow) * 16 + 8, (cell / perRow) * 16 + 8);
        // Repaints the full 16 x 16 square in the opposite colour, so the cell reads as flipped
        // wherever in it the reader looks.
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                damaged.setPixel((cell % perRow) * 16 + x, (cell / perRow) * 16 + y,
                                 qGreen(now) > 128 ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
        EXPECT_FALSE(FrameStamp::read(damaged)) << width;
    }
    QImage plain(320, 200, QImage::Format_RGB32);
    plain.fill(Qt::white);
    EXPECT_FALSE(FrameStamp::read(plain));
    // The height equals that of the images above, so the width alone makes the stamp impossible.
    // The pixels are never filled, and read() has to refuse whatever they hold.
    QImage narrow(100, 400, QImage::Format_RGB32);
    EXPECT_FALSE(stamp.drawInto(narrow));
    EXPECT_FALSE(FrameStamp::read(narrow));
}

// An RSA key in the ADB public-key text form, and its raw signing.
struct TestKey {
    // Owned by the struct and freed in the destructor. EVP_PKEY_free() ignores null, so a key that
    // was never generated does no harm.
    EVP_PKEY *pkey = nullptr;
    ~TestKey() { EVP_PKEY_free(pkey); }

    BIGNUM *param(const char *name) const
    {
        // Must start as null: OpenSSL then allocates a new number, which the caller has to release
        // with BN_free().
        BIGNUM *b = nullptr;
        EVP_PKEY_get_bn_param(pkey, name, &b);
        return b;
    }
    QByteArray publicKeyText(const QByteArray &name) const
    {
        // The blob is little-endian: the count of 32-bit words at 0, the modulus at 8 to 263 and
        // the exponent at 520, 524 bytes in all. 64 words are 2048 bits, or 256 bytes. Bytes 4 to
        // 7 and 264 to 519, where the ADB format keeps precomputed values, stay zero, so the
        // parser has to accept a key without them.
        QByteArray blob(524, '\0');
        qToLittleEndian<uint32_t>(64, blob.data());
        BIGNUM *n = param(OSSL_PKEY_PARAM_RSA_N);
        BN_bn2lebinpad(n, reinterpret_cast<uchar *>(blob.data() + 8), 256);
        BN_free(n);
        qToLittleEndian<uint32_t>(65537, blob.data() + 520);
        // The text ends in a zero byte, which must not show up in the parsed name.
        return blob.toBase64() + ' ' + name + '\0';
    }
    QByteArray sign(const QByteArray &token) const
    {
        static const uint8_t prefix[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
        // Builds a PKCS #1 v1.5 block: 00 01, a run of FF, 00, the 15 prefix bytes, then the token
        // as it is, without hashing it. For a 20-byte token `at` is 256 - 20 - 15 = 221, so the
        // zero separator is at 220 and FF fills 2 to 219.
        QByteArray block(256, char(0xFF));
        block[0] = 0;
        block[1] = 1;
        const int at = 256 - token.size() - 15;
        block[at - 1] = 0;
        memcpy(block.data() + at, prefix, 15);
        memcpy(block.data() + at + 15, token.constData(), token.size());
        BIGNUM *n = param(OSSL_PKEY_PARAM_RSA_N), *d = param(OSSL_PKEY_PARAM_RSA_D);
        BIGNUM *m = BN_bin2bn(reinterpret_cast<const uchar *>(block.constData()), 256, nullptr);
        BIGNUM *s = BN_new();
        BN_CTX *ctx = BN_CTX_new();
        // The private-key operation, m^d mod n. The block starts with a zero byte, which keeps m
        // below the 2048-bit modulus.
        BN_mod_exp(s, m, d, n, ctx);
        QByteArray out(256, '\0');
        // Pads on the left to 256 bytes; a result with leading zero bytes would otherwise come out
        // shorter than the modulus.
        BN_bn2binpad(s, reinterpret_cast<uchar *>(out.data()), 256);
        BN_CTX_free(ctx);
        BN_free(s);
        BN_free(m);
        BN_free(d);
        BN_free(n);
        return out;
    }
};

TestKey makeKey()
{
    TestKey key;
    // 2048 bits match the 64 words written by publicKeyText(), and OpenSSL's default exponent
    // matches its fixed 65537.
    key.pkey = EVP_RSA_gen(2048);
    return key;
}

TEST(AdbPublicKeyTest, AcceptsOnlyItsOwnSignatureOfTheToken)
{
    const TestKey a = makeKey(), b = makeKey();
    const auto key = AdbPublicKey::parse(a.publicKeyText("user@host"));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->name(), QStringLiteral("user@host"));
    const QByteArray token = QByteArray::fromHex("00112233445566778899aabbccddeeff01234567");
    EXPECT_TRUE(key->verifies(token, a.sign(token)));
    // A well-formed signature of the right token, but made with the other key.
    EXPECT_FALSE(key->verifies(token, b.sign(token)));
    QByteArray otherToken = token;
    otherToken[0] = 1;
    EXPECT_FALSE(key->verifies(otherToken, a.sign(token)));
    // One byte short of the modulus length.
    EXPECT_FALSE(key->verifies(token, a.sign(token).left(255)));

    // Broken texts: bad Base64, short blob, wrong word count.
    QByteArray wrongWords = QByteArray::fromBase64(a.publicKeyText({}).split(' ').first());
    // Changes only the word count, from 64 to 32; the rest of the blob is still that of a valid
    // key.
    qToLittleEndian<uint32_t>(32, wrongWords.data());
    // The hundred letters are valid Base64 but decode to just 75 bytes of the 524 needed. The
    // empty text is covered as well.
    for (const QByteArray &text : {QByteArray("!!!"), QByteArray(700, 'A').left(100),
                                   wrongWords.toBase64(), QByteArray()})
        EXPECT_FALSE(AdbPublicKey::parse(text)) << text.left(20).constData();
}

} // namespace
