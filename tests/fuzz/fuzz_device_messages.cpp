// The device messages the phone writes on the control socket (its clipboard texts and the
// acknowledgements of ours), as the control channel's parser reads them.
//
// Input: the socket's bytes, split into reads in a way that depends on the bytes.
//
// Checked: every split gives the messages of the whole input at once; no text is longer than
// the kept limit; after a failure nothing more comes out; and no allocation follows a length
// the phone only claims (what is held grows with the bytes that arrived).

#include "control/device_message_parser.h"
#include "fuzz_driver.h"

#include <algorithm>
#include <cstdio>

using namespace vexmira::control;
using namespace vexmira::fuzz;

namespace {

QString describe(const QList<DeviceMessage> &messages)
{
    QString out;
    for (const DeviceMessage &m : messages) {
        if (m.type == DeviceMessageType::AckClipboard)
            out += QStringLiteral("ack:%1;").arg(m.sequence);
        else if (m.dropped)
            out += QStringLiteral("dropped:%1;").arg(m.droppedBytes);
        else
            out += QStringLiteral("clip:%1:%2;").arg(m.text.size()).arg(m.text);
    }
    return out;
}

void runOne(const QByteArray &input)
{
    // Only the parser is measured: this target's own lists and texts grow with the number
    // of messages, not with what the parser holds.
    size_t parserLargest = 0;
    DeviceMessageParser whole;
    QList<DeviceMessage> expected;
    parserLargest = std::max(parserLargest, largestAllocationOf([&] { expected = whole.feed(input); }));

    DeviceMessageParser split;
    QList<DeviceMessage> got;
    qsizetype at = 0;
    for (qsizetype n : chunkSizes(input, 4096)) {
        const bool failedBefore = split.failed();
        QList<DeviceMessage> out;
        parserLargest = std::max(parserLargest, largestAllocationOf([&] {
            out = split.feed(QByteArrayView(input).sliced(at, n));
        }));
        FUZZ_CHECK(!failedBefore || out.isEmpty(), QStringLiteral("messages after a failure"));
        got += out;
        at += n;
    }
    if (at < input.size()) {
        QList<DeviceMessage> out;
        parserLargest = std::max(parserLargest, largestAllocationOf([&] {
            out = split.feed(QByteArrayView(input).sliced(at));
        }));
        got += out;
    }

    FUZZ_CHECK(describe(got) == describe(expected), QStringLiteral("a split changed the messages"));
    FUZZ_CHECK(split.failed() == whole.failed() && split.error() == whole.error(),
               QStringLiteral("a split changed the outcome"));
    FUZZ_CHECK(split.inMessage() == whole.inMessage(), QStringLiteral("a split changed the end state"));
    for (const DeviceMessage &m : got)
        FUZZ_CHECK(m.text.size() <= qsizetype(DeviceMessageParser::MaxClipboardBytes),
                   QStringLiteral("a text beyond the limit"));
    if (verbose())
        std::printf("device messages: %s%s\n", qPrintable(describe(got).left(200)),
                    whole.failed() ? qPrintable(QStringLiteral(" (") + whole.error() + QStringLiteral(")")) : "");
    // The bytes held and their UTF-16 text, with growth, plus the first block of a text; and
    // the list of messages it returns: at most one per 5 input bytes (an empty clipboard
    // message), with growth.
    const size_t messages = size_t(input.size()) / 5 + 1;
    checkMeasuredAtMost(parserLargest,
                        size_t(input.size()) * 6 + 64 * 1024 + 2 * messages * sizeof(DeviceMessage),
                        "device messages");
}

} // namespace

const Target &target()
{
    static const Target t{"device_messages", runOne,
                          {QByteArray("\0\0\0\0\x05hello", 10), QByteArray("\x01\0\0\0\0\0\0\0\x07", 9),
                           QByteArray("\xE2\x82\xAC"), QByteArray("\xFF")},
                          {DeviceMessageParser::InitialReserveBytes, DeviceMessageParser::MaxClipboardBytes,
                           DeviceMessageParser::MaxClipboardBytes + 1}};
    return t;
}

VEXMIRA_FUZZ_MAIN(target)
