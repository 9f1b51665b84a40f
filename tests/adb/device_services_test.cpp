// Commands, file push, reverse tunnels and the power key against a scripted phone.
#include "adb/adb_device.h"
#include "core/error.h"
#include "scripted_phone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

using namespace vexmira::adb;
using namespace vexmira::adb::test;
using vexmira::Error;

namespace {

QByteArray shellPacket(uint8_t id, const QByteArray &data)
{
    return QByteArray(1, char(id)) + le32(uint32_t(data.size())) + data;
}

template<typename T>
QString failureOf(Pending<T> &p)
{
    try {
        p.get();
    } catch (const Error &e) {
        return e.message();
    }
    return QStringLiteral("no failure");
}

class DeviceServicesTest : public ::testing::Test {
protected:
    void connect(QStringList phoneFeatures, uint32_t maxPayload = 4096, uint32_t delayedAck = 0)
    {
        DeviceBanner banner;
        banner.features = std::move(phoneFeatures);
        StreamMuxOptions o;
        o.maxPayloadSize = maxPayload;
        o.initialDelayedAckBytes = delayedAck;
        device = std::make_shared<AdbDevice>(std::make_unique<AdbConnection>(
            QStringLiteral("phone-1"), phone.hostLink, 0x01000001, maxPayload, banner,
            defaultClientFeatures(), o));
    }
    void TearDown() override
    {
        device.reset();
        settle();
    }

    // The host's next packet; packets it sent ahead of an awaited OKAY come first.
    AdbPacket nextPacket()
    {
        if (!early.empty()) {
            AdbPacket p = early.front();
            early.pop_front();
            return p;
        }
        return phone.next();
    }
    uint32_t acceptOpen(const QString &service, uint32_t remoteId)
    {
        AdbPacket open = nextPacket();
        EXPECT_TRUE(open.is(AdbCommand::Open));
        EXPECT_EQ(QString::fromUtf8(open.payload), service);
        phone.send(AdbCommand::Okay, remoteId, open.arg0);
        return open.arg0;
    }

    // Phone side of one stream. The host may answer the data (closing the stream, say)
    // before its OKAY goes out; such packets are kept for nextPacket().
    void phoneWrites(uint32_t remote, uint32_t local, const QByteArray &data)
    {
        phone.send(AdbCommand::Write, remote, local, data);
        for (;;) {
            AdbPacket p = phone.next();
            if (p.is(AdbCommand::Okay) && p.arg0 == local) {
                EXPECT_EQ(p.arg1, remote);
                return;
            }
            if (p.command == 0) {
                ADD_FAILURE() << "no OKAY";
                return;
            }
            early.push_back(p);
        }
    }
    QByteArray hostWrites(uint32_t remote, uint32_t local)
    {
        AdbPacket w = nextPacket();
        EXPECT_TRUE(w.is(AdbCommand::Write)) << Qt::hex << w.command;
        phone.send(AdbCommand::Okay, remote, local);
        return w.payload;
    }
    // Not answered (protocol.txt: the recipient of a CLSE does not respond to it).
    void phoneCloses(uint32_t remote, uint32_t local)
    {
        phone.send(AdbCommand::Close, remote, local);
    }

    ScriptedPhone phone;
    std::deque<AdbPacket> early;
    std::shared_ptr<AdbDevice> device;
};

TEST_F(DeviceServicesTest, ShellProtocolSeparatesOutputsAndReportsTheExitCode)
{
    connect({"shell_v2"});
    auto run = start(device->subprocess().spawnAndWait(QStringList{"echo", "hi"}));
    const uint32_t id = acceptOpen(QStringLiteral("shell,v2,raw:echo hi"), 70);
    const QByteArray all = shellPacket(1, "hi\n") + shellPacket(2, "oops") + shellPacket(5, "ignored")
                           + shellPacket(1, "\xe4\xbd\xa0\xe5\xa5\xbd") + shellPacket(3, QByteArray(1, 3));
    // Packets split across and joined within WRTE payloads.
    phoneWrites(70, id, all.left(3));
    phoneWrites(70, id, all.mid(3, 20));
    phoneWrites(70, id, all.mid(23));
    phoneCloses(70, id);
    AdbProcessOutput out = run.get();
    EXPECT_EQ(out.stdoutText, QString::fromUtf8("hi\n\xe4\xbd\xa0\xe5\xa5\xbd"));
    EXPECT_EQ(out.stderrText, QStringLiteral("oops"));
    EXPECT_EQ(out.exitCode, 3);
}

TEST_F(DeviceServicesTest, ShellStreamEndingWithoutExitFails)
{
    connect({"shell_v2"});
    auto run = start(device->subprocess().spawnAndWait(QStringLiteral("true")));
    const uint32_t id = acceptOpen(QStringLiteral("shell,v2,raw:true"), 70);
    phoneWrites(70, id, shellPacket(1, "partial"));
    phoneCloses(70, id);
    EXPECT_EQ(failureOf(run), QStringLiteral("Socket ended without exit message"));
}

TEST_F(DeviceServicesTest, ShellPacketLengthFromThePhoneIsCheckedBeforeUse)
{
    connect({"shell_v2"});
    auto spawned = start(device->subprocess().spawn(QStringLiteral("cat")));
    const uint32_t id = acceptOpen(QStringLiteral("shell,v2,raw:cat"), 70);
    AdbProcessPtr p = spawned.get();
    phoneWrites(70, id, QByteArray(1, 1) + le32(0xFFFFFFF0u));
    EXPECT_TRUE(nextPacket().is(AdbCommand::Close)); // the host gives up on the stream
    auto code = start(p->exit());
    EXPECT_EQ(failureOf(code), QStringLiteral("Invalid shell packet length: 4294967280"));
    EXPECT_EQ(start(p->readStdout()).get(), std::nullopt);
}

TEST_F(DeviceServicesTest, ShellInputAndTerminalSizeGoOutAsShellPackets)
{
    connect({"shell_v2"});
    auto spawned = start(device->subprocess().spawn(QStringLiteral("cat")));
    const uint32_t id = acceptOpen(QStringLiteral("shell,v2,raw:cat"), 70);
    AdbProcessPtr p = spawned.get();
    auto w = start(p->writeStdin("abc"));
    EXPECT_EQ(hostWrites(70, id), shellPacket(0, "abc"));
    w.get();
    auto r = start(p->resize(80, 24));
    EXPECT_EQ(hostWrites(70, id), shellPacket(5, QByteArray("80x24,0x0\0", 10)));
    r.get();
    p->kill();
    EXPECT_TRUE(nextPacket().is(AdbCommand::Close));
}

TEST_F(DeviceServicesTest, ChoosesTheCommandProtocolByFeature)
{
    struct Case {
        const char *name;
        QStringList phoneFeatures;
        std::vector<AdbSubprocessProtocol> protocols;
        const char *service; // nullptr: no usable protocol
    };
    const Case cases[] = {
        {"shell v2 offered", {"shell_v2"}, AdbSpawnOptions::defaultProtocols(), "shell,v2,raw:id"},
        {"plain without shell v2", {}, AdbSpawnOptions::defaultProtocols(), "exec:id"},
        {"plain when asked", {"shell_v2"}, {AdbSubprocessProtocol::None}, "exec:id"},
        {"only shell v2, not offered", {"cmd"}, {AdbSubprocessProtocol::ShellV2}, nullptr},
        {"nothing asked", {"shell_v2"}, {}, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPhone fresh;
        std::swap(phone, fresh);
        connect(c.phoneFeatures);
        AdbSpawnOptions options;
        options.protocols = c.protocols;
        auto spawned = start(device->subprocess().spawn(QStringLiteral("id"), options));
        if (!c.service) {
            EXPECT_EQ(failureOf(spawned), QStringLiteral("No specified protocol is supported by the device"));
        } else {
            acceptOpen(QString::fromLatin1(c.service), 90);
            EXPECT_TRUE(spawned.get());
        }
        device.reset();
        settle();
    }
}

TEST_F(DeviceServicesTest, PlainCommandOutputIsTheStreamAndExitIsZero)
{
    connect({});
    auto run = start(device->subprocess().spawnAndWait(QStringList{"getprop", "x"}));
    const uint32_t id = acceptOpen(QStringLiteral("exec:getprop x"), 71);
    phoneWrites(71, id, "value");
    phoneWrites(71, id, "\n");
    phoneCloses(71, id);
    AdbProcessOutput out = run.get();
    EXPECT_EQ(out.stdoutText, QStringLiteral("value\n"));
    EXPECT_EQ(out.stderrText, QString());
    EXPECT_EQ(out.exitCode, 0);
}

TEST_F(DeviceServicesTest, PowerKeyRunsInputKeyeventAndWaitsForItsEnd)
{
    connect({"shell_v2"});
    for (bool longPress : {false, true}) {
        auto press = start(device->power().powerButton(longPress));
        const uint32_t id = acceptOpen(longPress ? QStringLiteral("exec:input keyevent --longpress POWER")
                                                       : QStringLiteral("exec:input keyevent POWER"),
                                             72);
        EXPECT_FALSE(phone.quiet() && press.ready());
        phoneCloses(72, id);
        press.get();
    }
}

TEST_F(DeviceServicesTest, SocketAndWaitReturnsEverythingUntilThePhoneCloses)
{
    connect({});
    auto text = start(device->createSocketAndWait(QStringLiteral("shell:getprop")));
    const uint32_t id = acceptOpen(QStringLiteral("shell:getprop"), 73);
    phoneWrites(73, id, "a\xc3");
    phoneWrites(73, id, "\xa9z");
    phoneCloses(73, id);
    EXPECT_EQ(text.get(), QString::fromUtf8("a\xc3\xa9z"));
    EXPECT_TRUE(device->canUseFeature(QStringLiteral("shell_v2")) == false);
}

// The phone's side of a push: collects the request bytes until DONE and answers.
struct PushRecord {
    QByteArray head;            // SEND/SND2 part
    std::vector<qsizetype> data; // DATA lengths
    QByteArray content;
    uint32_t mtime = 0;
    std::vector<qsizetype> writes; // WRTE payload sizes
};

class PushTest : public DeviceServicesTest {
protected:
    PushRecord receivePush(uint32_t remote, uint32_t local, const QByteArray &answer)
    {
        PushRecord r;
        QByteArray buf;
        bool done = false;
        bool headDone = false;
        while (!done) {
            QByteArray w = hostWrites(remote, local);
            r.writes.push_back(w.size());
            buf += w;
            for (;;) {
                if (!headDone) {
                    if (buf.size() < 8)
                        break;
                    const uint32_t len = readLe32(buf, 4);
                    const qsizetype extra = buf.startsWith("SND2") ? 12 : 0;
                    if (buf.size() < 8 + len + extra)
                        break;
                    r.head = buf.left(8 + len + extra);
                    buf.remove(0, 8 + len + extra);
                    headDone = true;
                    continue;
                }
                if (buf.size() < 8)
                    break;
                if (buf.startsWith("DONE")) {
                    r.mtime = readLe32(buf, 4);
                    EXPECT_EQ(buf.size(), 8) << "bytes after DONE";
                    done = true;
                    break;
                }
                EXPECT_TRUE(buf.startsWith("DATA"));
                const uint32_t len = readLe32(buf, 4);
                if (buf.size() < 8 + len)
                    break;
                r.data.push_back(len);
                r.content += buf.mid(8, len);
                buf.remove(0, 8 + len);
            }
        }
        phoneWrites(remote, local, answer);
        return r;
    }
};

TEST_F(PushTest, SendsHeaderDataRecordsAndDoneInFullPackets)
{
    struct Case {
        const char *name;
        QStringList phoneFeatures;
        qsizetype size;
        QByteArray head;
        std::vector<qsizetype> data;
    };
    const QByteArray path("/data/local/tmp/scrcpy-server.jar");
    const Case cases[] = {
        {"v2, empty file", {"sendrecv_v2", "fixed_push_mkdir"}, 0,
         "SND2" + le32(path.size()) + path + "SND2" + le32(33206) + le32(0), {}},
        {"v1, 71112 bytes", {}, 71112,
         "SEND" + le32(path.size() + 6) + path + ",33206", {65536, 5576}},
        {"v1, exactly one record", {}, 65536, "SEND" + le32(path.size() + 6) + path + ",33206", {65536}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPhone fresh;
        std::swap(phone, fresh);
        connect(c.phoneFeatures, 4096);
        QByteArray file(c.size, Qt::Uninitialized);
        for (qsizetype i = 0; i < file.size(); ++i)
            file[i] = char(i * 31 + 7);
        auto channel = start(device->sync());
        const uint32_t id = acceptOpen(QStringLiteral("sync:"), 80);
        std::unique_ptr<SyncChannel> sync = channel.get();
        SyncWriteOptions o;
        o.filename = QString::fromUtf8(path);
        o.file = SyncWriteOptions::fromBytes(file);
        o.mtime = 1700000000;
        auto push = start(sync->write(o));
        PushRecord r = receivePush(80, id, QByteArray("OKAY") + le32(0));
        push.get();
        EXPECT_EQ(r.head, c.head);
        EXPECT_EQ(r.data, c.data);
        EXPECT_EQ(r.content, file);
        EXPECT_EQ(r.mtime, 1700000000u);
        for (size_t i = 0; i + 1 < r.writes.size(); ++i)
            EXPECT_EQ(r.writes[i], 4096) << "WRTE " << i << " not full";
        sync.reset();
        EXPECT_TRUE(nextPacket().is(AdbCommand::Close));
        device.reset();
        settle();
    }
}

// With packets that hold a whole record, a record never runs across two: a packet goes out
// before the record that would not fit. The source may hand out fewer bytes than asked.
TEST_F(PushTest, PacketsThatHoldARecordCarryWholeRecords)
{
    const QByteArray path("/data/local/tmp/scrcpy-server.jar");
    connect({}, 140000);
    QByteArray file(200000, Qt::Uninitialized);
    for (qsizetype i = 0; i < file.size(); ++i)
        file[i] = char(i * 13 + 5);
    auto channel = start(device->sync());
    const uint32_t id = acceptOpen(QStringLiteral("sync:"), 80);
    std::unique_ptr<SyncChannel> sync = channel.get();
    SyncWriteOptions o;
    o.filename = QString::fromUtf8(path);
    o.file = [whole = SyncWriteOptions::fromBytes(file)](char *into, qint64 size) {
        return whole(into, qMin<qint64>(size, 1000));
    };
    auto push = start(sync->write(o));
    PushRecord r = receivePush(80, id, QByteArray("OKAY") + le32(0));
    push.get();
    EXPECT_EQ(r.data, (std::vector<qsizetype>{65536, 65536, 65536, 3392}));
    EXPECT_EQ(r.content, file);
    const qsizetype head = 8 + path.size() + 6; // SEND, its length, the path, ",33206"
    EXPECT_EQ(r.writes, (std::vector<qsizetype>{head + 2 * 65544, 65544 + 3400 + 8}));
}

TEST_F(PushTest, ReportsThePhonesAnswer)
{
    struct Case { const char *name; QByteArray answer; QString error; };
    const Case cases[] = {
        {"fail", "FAIL" + le32(17) + "permission denied", "permission denied"},
        {"other id", "NOPE" + le32(0), "Expected '1497451343', but got 'NOPE'"},
        {"huge fail message", "FAIL" + le32(0x7FFFFFFF), "Sync FAIL message too long: 2147483647"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPhone fresh;
        std::swap(phone, fresh);
        connect({}, 4096);
        auto channel = start(device->sync());
        const uint32_t id = acceptOpen(QStringLiteral("sync:"), 80);
        std::unique_ptr<SyncChannel> sync = channel.get();
        SyncWriteOptions o;
        o.filename = QStringLiteral("/sdcard/x");
        o.file = SyncWriteOptions::fromBytes("abc");
        auto push = start(sync->write(o));
        receivePush(80, id, c.answer);
        EXPECT_EQ(failureOf(push), c.error);
        sync.reset();
        device.reset();
        settle();
    }
}

// A push's progress is what the phone has taken: a data record counts once the phone has
// acknowledged the stream bytes up to its end, not when it was read or sent.
TEST_F(PushTest, ProgressCountsTheRecordsThePhoneAcknowledged)
{
    struct Case { const char *name; uint32_t delayedAck; };
    for (const Case &c : {Case{"one WRTE in flight", 0}, Case{"delayed acknowledgement, taken in halves", 4096}}) {
        SCOPED_TRACE(c.name);
        ScriptedPhone fresh;
        std::swap(phone, fresh);
        connect({}, 4096, c.delayedAck);
        auto channel = start(device->sync());
        const AdbPacket open = nextPacket();
        ASSERT_TRUE(open.is(AdbCommand::Open));
        const uint32_t id = open.arg0;
        phone.send(AdbCommand::Okay, 80, id, c.delayedAck ? le32(c.delayedAck) : QByteArray());
        std::unique_ptr<SyncChannel> sync = channel.get();
        QList<qint64> taken;
        SyncWriteOptions o;
        o.filename = QStringLiteral("/sdcard/p");
        o.file = SyncWriteOptions::fromBytes(QByteArray(10000, 'p')); // read at once
        o.packetSize = 1000;
        o.taken = [&](qint64 bytes) { taken << bytes; };
        auto push = start(sync->write(o));

        const qsizetype head = 8 + o.filename.size() + 6; // SEND, its length, the path, ",33206"
        const qsizetype total = head + 10 * (8 + 1000) + 8;
        const auto within = [&](qsizetype acknowledged) { // file bytes of the records acknowledged
            qint64 n = 0;
            for (int i = 1; i <= 10; ++i)
                n += head + i * 1008 <= acknowledged ? 1000 : 0;
            return n;
        };
        qsizetype received = 0;
        while (received < total) {
            // Each WRTE waits for the OKAYs of the one before, so they have been counted.
            const AdbPacket w = nextPacket();
            ASSERT_TRUE(w.is(AdbCommand::Write));
            EXPECT_EQ(taken.isEmpty() ? 0 : taken.back(), within(received)) << "at stream byte " << received;
            received += w.payload.size();
            if (c.delayedAck) {
                const uint32_t half = uint32_t(w.payload.size() / 2);
                phone.send(AdbCommand::Okay, 80, id, le32(half));
                phone.send(AdbCommand::Okay, 80, id, le32(uint32_t(w.payload.size()) - half));
            } else {
                phone.send(AdbCommand::Okay, 80, id);
            }
        }
        phoneWrites(80, id, QByteArray("OKAY") + le32(0));
        push.get();
        ASSERT_FALSE(taken.isEmpty());
        EXPECT_EQ(taken.back(), 10000);
        EXPECT_TRUE(std::is_sorted(taken.begin(), taken.end()) && std::adjacent_find(taken.begin(), taken.end()) == taken.end())
            << "each report is larger than the last";
        sync.reset();
        device.reset();
        settle();
    }
}

TEST_F(PushTest, OldPhonesWithShellGetTheQuotedDirectoryCreatedFirst)
{
    connect({"shell_v2"}, 4096);
    auto channel = start(device->sync());
    const uint32_t id = acceptOpen(QStringLiteral("sync:"), 80);
    std::unique_ptr<SyncChannel> sync = channel.get();

    SyncWriteOptions bad;
    bad.filename = QStringLiteral("nofolder");
    bad.file = SyncWriteOptions::fromBytes("x");
    auto invalid = start(sync->write(bad));
    EXPECT_EQ(failureOf(invalid), QStringLiteral("Invalid path"));

    SyncWriteOptions o;
    o.filename = QStringLiteral("/data/local/tmp/it's/a.jar");
    o.file = SyncWriteOptions::fromBytes("abc");
    auto push = start(sync->write(o));
    const uint32_t mk = acceptOpen(QStringLiteral("shell,v2,raw:mkdir -p '/data/local/tmp/it'\\''s'"), 81);
    EXPECT_TRUE(phone.quiet()) << "push started before mkdir ended";
    phoneWrites(81, mk, shellPacket(3, QByteArray(1, 1))); // its result is not examined
    phoneCloses(81, mk);
    PushRecord r = receivePush(80, id, QByteArray("OKAY") + le32(0));
    push.get();
    EXPECT_TRUE(r.head.startsWith("SEND"));
    EXPECT_EQ(AdbSubprocess::shellQuote(QStringLiteral("/")), QStringLiteral("'/'"));

    SyncWriteOptions dry = o;
    dry.filename = QStringLiteral("/x");
    dry.dryRun = true;
    dry.file = SyncWriteOptions::fromBytes("abc");
    auto dryPush = start(sync->write(dry));
    const uint32_t mk2 = acceptOpen(QStringLiteral("shell,v2,raw:mkdir -p /"), 82);
    phoneWrites(82, mk2, shellPacket(3, QByteArray(1, 0)));
    phoneCloses(82, mk2);
    EXPECT_EQ(failureOf(dryPush), QStringLiteral("dryRun is not supported in v1"));
}

TEST_F(DeviceServicesTest, ReverseTunnelDeliversThePhonesConnections)
{
    connect({});
    std::vector<AdbStreamPtr> accepted;
    auto handler = [&](AdbStreamPtr s) -> QCoro::Task<void> {
        accepted.push_back(s);
        co_return;
    };
    auto add = start(device->reverse().add(QStringLiteral("localabstract:scrcpy_1"), handler,
                                           QStringLiteral("localabstract:here")));
    const uint32_t id = acceptOpen(
        QStringLiteral("reverse:forward:localabstract:scrcpy_1;localabstract:here"), 60);
    phoneWrites(60, id, "OKAY");
    EXPECT_TRUE(nextPacket().is(AdbCommand::Close)); // the host is done with the request
    EXPECT_EQ(add.get(), QStringLiteral("localabstract:scrcpy_1"));

    phone.send(AdbCommand::Open, 61, 0, QByteArray("localabstract:here\0", 19));
    EXPECT_TRUE(nextPacket().is(AdbCommand::Okay));
    ASSERT_EQ(accepted.size(), 1u);
    phoneWrites(61, accepted[0]->localId(), "video");
    EXPECT_EQ(start(accepted[0]->read()).get(), QByteArray("video"));

    auto remove = start(device->reverse().remove(QStringLiteral("localabstract:scrcpy_1")));
    const uint32_t rid = acceptOpen(QStringLiteral("reverse:killforward:localabstract:scrcpy_1"), 62);
    phoneWrites(62, rid, "OKAY");
    remove.get();
    EXPECT_TRUE(nextPacket().is(AdbCommand::Close));
    EXPECT_FALSE(device->transport().mux().hasReverseTunnel(QStringLiteral("localabstract:here")));
    phone.send(AdbCommand::Open, 63, 0, QByteArray("localabstract:here"));
    EXPECT_TRUE(nextPacket().is(AdbCommand::Close)); // no handler any more
}

TEST_F(DeviceServicesTest, ReverseTunnelAnswers)
{
    struct Case {
        const char *name;
        const char *address;
        QByteArray reply;
        QString result; // or the error
        bool ok;
        bool phoneCloses = false; // else the host closes the request stream itself
    };
    const Case cases[] = {
        {"tcp port confirmed", "tcp:0", "OKAY0005" "27183", "tcp:27183", true},
        {"tcp without port", "tcp:5000", "OKAY", "tcp:5000", true, true},
        {"wireless", "localabstract:a", "FAIL001dmore than one device/emulator",
         "ADB reverse tunnel is not supported on this device when connected wirelessly.", false},
        {"refused", "localabstract:a", "FAIL0006denied", "denied", false},
        {"garbled length", "localabstract:a", "FAILzzzz", "Invalid reverse tunnel reply", false},
        {"cut short", "localabstract:a", "OK", "Stream ended before 4 bytes could be read", false, true},
        {"tcp port cut short", "tcp:0", "OKAY00", "Stream ended before 4 bytes could be read", false, true},
    };
    connect({});
    uint32_t remote = 100;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto add = start(device->reverse().add(QString::fromLatin1(c.address),
                                               [](AdbStreamPtr) -> QCoro::Task<void> { co_return; }));
        AdbPacket open = nextPacket();
        const QString service = QString::fromUtf8(open.payload);
        EXPECT_TRUE(service.startsWith(QStringLiteral("reverse:forward:") + QLatin1String(c.address)
                                       + QStringLiteral(";localabstract:reverse_")));
        const QString localName = service.section(QLatin1Char(';'), 1);
        EXPECT_TRUE(device->transport().mux().hasReverseTunnel(localName));
        phone.send(AdbCommand::Okay, remote, open.arg0);
        phoneWrites(remote, open.arg0, c.reply);
        if (c.phoneCloses)
            phoneCloses(remote, open.arg0);
        else
            EXPECT_TRUE(nextPacket().is(AdbCommand::Close));
        if (c.ok) {
            EXPECT_EQ(add.get(), c.result);
        } else {
            EXPECT_EQ(failureOf(add), c.result);
            EXPECT_FALSE(device->transport().mux().hasReverseTunnel(localName));
        }
        ++remote;
    }
    auto all = start(device->reverse().removeAll());
    const uint32_t id = acceptOpen(QStringLiteral("reverse:killforward-all"), 200);
    phoneWrites(200, id, "OKAY");
    all.get();
    EXPECT_TRUE(nextPacket().is(AdbCommand::Close));
}

} // namespace

// A command given as words runs those words: a dropped file's name cannot run anything on the
// phone, while plain words, assignments and paths stay as they are.
TEST(AdbSubprocessCommandLine, QuotesOnlyWordsTheShellWouldReadAsSyntax)
{
    const struct {
        QStringList words;
        const char *line;
    } cases[] = {
        {{"pm", "install", "-r", "/data/local/tmp/a.apk"}, "pm install -r /data/local/tmp/a.apk"},
        {{"CLASSPATH=/data/local/tmp/s.jar", "app_process", "/"}, "CLASSPATH=/data/local/tmp/s.jar app_process /"},
        {{"rm", "-f", "/sdcard/Download/my file.txt"}, "rm -f '/sdcard/Download/my file.txt'"},
        {{"rm", "-f", "/sdcard/x;reboot"}, "rm -f '/sdcard/x;reboot'"},
        {{"df", "$(reboot)"}, "df '$(reboot)'"},
        {{"echo", "it's"}, "echo 'it'\\''s'"},
        {{"echo", ""}, "echo ''"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AdbSubprocess::commandLine(c.words), QString::fromUtf8(c.line)) << c.line;
}
