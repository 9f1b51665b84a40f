#pragma once
// The phone's side of a fuzzed connection: a packet link that hands the host what the input
// says, answers the host's OPEN and WRTE packets as a phone would, and checks what the host
// sends against the negotiated limits.

#include "adb/adb_link.h"
#include "core/async/wait_queue.h"

#include <QByteArray>

#include <deque>
#include <variant>

namespace vexmira::fuzz {

class ScriptLink : public adb::AdbLink {
public:
    struct Options {
        // The answers' OKAY payload: the 4-byte window when delayed acknowledgement is on.
        uint32_t delayedAckWindow = 0;
        // Answer the host's OPEN with OKAY from remote id 1000 + local id.
        bool answerOpens = true;
        // The largest payload the host may send; larger ones fail the input.
        uint32_t hostMaxPayload = 4096;
        // When set, the script waits until a host WRTE carries these bytes (a phone that
        // answers a request only once it is complete). Answers are not held back.
        QByteArray releaseAfter;
    };

    explicit ScriptLink(Options options);
    ~ScriptLink() override;

    // Phone packets as raw bytes, read the way the TCP link reads them: a 24-byte header
    // (wrong magic: "Invalid packet header"), the payload limit, then the payload.
    void appendRaw(QByteArray bytes) { _raw.append(bytes); }
    // A packet as is.
    void appendPacket(adb::AdbPacket packet) { _script.emplace_back(std::move(packet)); }
    // Stream data for the stream the host opened last, sent as WRTE when its turn comes.
    void appendStreamData(QByteArray bytes) { _script.emplace_back(StreamData{std::move(bytes)}); }
    // CLSE of the stream the host opened last.
    void appendStreamClose() { _script.emplace_back(StreamClose{}); }

    QCoro::Task<std::optional<adb::AdbPacket>> readPacket() override;
    QCoro::Task<void> writePacket(adb::AdbPacket packet) override;
    void close() override;
    void dispose() override;
    bool isClosed() const override { return _closed; }
    QString serial() const override { return QStringLiteral("fuzz:5555"); }

    qint64 packetsWritten() const { return _written; }
    uint32_t lastOpenedLocalId() const { return _lastLocalId; }

private:
    struct StreamData {
        QByteArray bytes;
    };
    struct StreamClose {};
    using Step = std::variant<adb::AdbPacket, StreamData, StreamClose>;

    QByteArray ackPayload(uint32_t count) const;
    void wakeLater();

    Options _options;
    std::deque<adb::AdbPacket> _answers; // go before the script
    std::deque<Step> _script;
    QByteArray _raw;
    qsizetype _rawOffset = 0;
    bool _hostSpoke = false; // nothing is delivered before the host's first packet
    bool _released = false;  // the script may run (see Options::releaseAfter)
    bool _closed = false;
    bool _ended = false;
    bool _wakePosted = false;
    qint64 _written = 0;
    uint32_t _lastLocalId = 0;
    async::WaitQueue _readable;
};

} // namespace vexmira::fuzz
