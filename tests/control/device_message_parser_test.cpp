#include "control/device_message_parser.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

using namespace vexmira::control;

namespace {

QByteArray hex(const char *spaced)
{
    return QByteArray::fromHex(QByteArray(spaced).replace(' ', ""));
}

// A compact, comparable rendering of parsed messages: "clip:hello", "ack:7", "dropped:N".
QStringList describe(const QList<DeviceMessage> &messages)
{
    QStringList out;
    for (const auto &m : messages) {
        if (m.type == DeviceMessageType::AckClipboard)
            out << QStringLiteral("ack:%1").arg(m.sequence);
        else if (m.dropped)
            out << QStringLiteral("dropped:%1").arg(m.droppedBytes);
        else
            out << QStringLiteral("clip:") + m.text;
    }
    return out;
}

struct ParseCase {
    const char *name;
    QByteArray bytes;
    QStringList expected;
    QString error;      // empty: the parser must not fail
    bool inMessage;     // the bytes end inside a message
};

class ParseTest : public testing::TestWithParam<ParseCase> {};

// Every case is fed whole, and again split at every position, with the same result.
TEST_P(ParseTest, GivesTheSameMessagesForEverySplit)
{
    const ParseCase &c = GetParam();
    for (qsizetype split = 0; split <= c.bytes.size(); ++split) {
        DeviceMessageParser parser;
        QList<DeviceMessage> messages = parser.feed(QByteArrayView(c.bytes).first(split));
        messages += parser.feed(QByteArrayView(c.bytes).sliced(split));
        EXPECT_EQ(describe(messages), c.expected) << "split at " << split;
        EXPECT_EQ(parser.error(), c.error);
        EXPECT_EQ(parser.failed(), !c.error.isEmpty());
        EXPECT_EQ(parser.inMessage(), c.inMessage);
    }
}

INSTANTIATE_TEST_SUITE_P(
    DeviceMessages, ParseTest,
    testing::Values(
        ParseCase{"HelloThenUnknownType", hex("00 00 00 00 05 68 65 6C 6C 6F 02 00 00 01 00 00 00 00 00 00 00 01"),
                  {"clip:hello"}, "Unknown device message type 2", false},
        ParseCase{"UnknownTypeIsDecimal", hex("FF"), {}, "Unknown device message type 255", false},
        ParseCase{"Acknowledgement", hex("01 00 00 00 00 00 00 01 02 01 FF FF FF FF FF FF FF FF"),
                  {"ack:258", "ack:18446744073709551615"}, {}, false},
        ParseCase{"EmptyText", hex("00 00 00 00 00 00 00 00 00 01 41"), {"clip:", "clip:A"}, {}, false},
        ParseCase{"ThreeByteCharacter", hex("00 00 00 00 03 E2 82 AC"),
                  {QString::fromUtf8("clip:\xE2\x82\xAC")}, {}, false},
        ParseCase{"InvalidUtf8BecomesReplacement", hex("00 00 00 00 02 41 FF"),
                  {QString::fromUtf8("clip:A\xEF\xBF\xBD")}, {}, false},
        ParseCase{"ShortLength", hex("00 00 00"), {}, {}, true},
        ParseCase{"ShortText", hex("00 00 00 00 05 68 65"), {}, {}, true},
        ParseCase{"ShortSequence", hex("01 00 00 00"), {}, {}, true},
        // A length beyond the limit is skipped as it streams by, never reserved.
        ParseCase{"HugeLengthIsSkippedNotReserved", hex("00 FF FF FF FF 41 42"), {}, {}, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DeviceMessageParser, SkipsAnOversizedTextAndKeepsReading)
{
    const uint32_t n = DeviceMessageParser::MaxClipboardBytes + 1;
    QByteArray stream = hex("00");
    stream += hex("00 10 00 01"); // n, big-endian
    ASSERT_EQ(n, 0x00100001u);
    stream += QByteArray(n, 'x');
    stream += hex("00 00 00 00 02 6F 6B");
    DeviceMessageParser parser;
    QList<DeviceMessage> messages;
    for (qsizetype at = 0; at < stream.size(); at += 4096)
        messages += parser.feed(QByteArrayView(stream).sliced(at, std::min<qsizetype>(4096, stream.size() - at)));
    EXPECT_EQ(describe(messages), (QStringList{QStringLiteral("dropped:%1").arg(n), "clip:ok"}));
    EXPECT_FALSE(parser.failed());
}

TEST(DeviceMessageParser, KeepsTheLongestAllowedText)
{
    const uint32_t n = DeviceMessageParser::MaxClipboardBytes;
    QByteArray stream = hex("00 00 10 00 00") + QByteArray(n, 'y');
    DeviceMessageParser parser;
    const auto messages = parser.feed(stream);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].text.size(), qsizetype(n));
}

// Seeds plus bounded random mutations: the parser must never crash, reserve beyond its limit
// (ASan catches that), or report a message it did not complete.
TEST(DeviceMessageParser, SurvivesMutatedStreams)
{
    const QList<QByteArray> seeds = {
        hex("00 00 00 00 05 68 65 6C 6C 6F"),
        hex("01 00 00 00 00 00 00 00 07"),
        hex("00 00 00 00 00 01 00 00 00 00 00 00 00 01 00 00 00 00 03 E2 82 AC"),
        hex("00 7F FF FF FF 41"),
        hex("02"),
    };
    QRandomGenerator rng(20261215);
    for (int round = 0; round < 3000; ++round) {
        QByteArray data = seeds[rng.bounded(seeds.size())];
        const int mutations = 1 + rng.bounded(6);
        for (int i = 0; i < mutations; ++i) {
            const int pos = data.isEmpty() ? 0 : rng.bounded(data.size());
            switch (rng.bounded(4)) {
            case 0: if (!data.isEmpty()) data[pos] = char(rng.bounded(256)); break;
            case 1: data.insert(pos, char(rng.bounded(256))); break;
            case 2: if (!data.isEmpty()) data.remove(pos, 1 + rng.bounded(3)); break;
            case 3: data += seeds[rng.bounded(seeds.size())]; break;
            }
        }
        DeviceMessageParser parser;
        qsizetype at = 0;
        while (at < data.size()) {
            const qsizetype n = std::min<qsizetype>(1 + rng.bounded(8), data.size() - at);
            for (const auto &m : parser.feed(QByteArrayView(data).sliced(at, n)))
                EXPECT_LE(m.text.toUtf8().size(), qsizetype(DeviceMessageParser::MaxClipboardBytes) * 3);
            at += n;
        }
        if (parser.failed()) {
            EXPECT_TRUE(parser.error().startsWith("Unknown device message type "));
        }
    }
}

} // namespace
