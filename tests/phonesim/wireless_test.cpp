// Wireless debugging between the host's pairing client and TLS upgrade and the simulated
// phone's pairing and TLS ports: pairing by code, the wrong code, a key the phone never
// paired, a TLS port that moved, and peers that misbehave (garbage, a 4 GiB header, a
// handshake that never ends). The real adb 34 client against the same phone is
// real_adb_wireless_test.sh.
#include "adb/adb_device.h"
#include "adb/adb_key_store.h"
#include "adb/adb_process.h"
#include "adb/adb_rsa_key.h"
#include "adb/mdns/mdns_message.h"
#include "adb/pairing/pairing_client.h"
#include "adb/pairing/spake2.h"
#include "adb/tcp/tcp_link.h"
#include "adb/tls/tls_channel.h"
#include "adb/tls/tls_link.h"
#include "core/error.h"
#include "phonesim/event_log.h"
#include "phonesim/phone_simulator.h"
#include "phonesim/wireless_debugging.h"
#include "run_task.h"

#include <QJsonObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

using namespace vexmira;
using namespace vexmira::adb;
using namespace vexmira::phonesim;
using vexmira::test::runTask;
using vexmira::test::spinUntil;

namespace {

// The code each simulated phone here shows; the wrong-code test sends 654321 instead.
const QByteArray Code("123456");

// One host key for the whole run: RSA key generation takes a while.
const QByteArray &hostKeyPkcs8()
{
    // Made on the first call and kept. Tests with a key thus share one identity, and whether a
    // phone accepts it depends on that phone's own trusted keys file.
    static const QByteArray key = AdbRsaKey::generate().toPkcs8();
    return key;
}

// The store's path lies inside dir, so dir must be declared first: members are built in this order
// and destroyed in reverse.
struct HostKeys {
    QTemporaryDir dir;
    AdbKeyStore store{dir.filePath(QStringLiteral("Velto"))};
    explicit HostKeys(bool withKey = true)
    {
        if (withKey)
            store.appendKey(hostKeyPkcs8());
    }
    // Needs a store built with a key; front() of an empty list is undefined.
    AdbPrivateKey key() const { return store.readKeys().front(); }
};

// A phone with wireless debugging on and a record of its event names. The order of dir and phone
// matters, because phone's options are computed from dir.
struct WirelessPhone {
    QTemporaryDir dir;
    PhoneSimulator phone{options(dir)};
    WirelessDebugging *wireless = nullptr;
    std::vector<QString> events;

    WirelessPhone()
    {
        // Connected before wireless debugging starts, so events logged during the start are
        // recorded too. The lambda holds this, so the object must stay where it was built.
        QObject::connect(&phone.events(), &EventLog::logged, [this](const QJsonObject &e) {
            events.push_back(e.value(QStringLiteral("event")).toString());
        });
        wireless = phone.startWirelessDebugging(QHostAddress::LocalHost, QString::fromLatin1(Code));
        EXPECT_NE(wireless, nullptr);
    }
    // Static because it runs while phone is being initialised, when the members after it do not
    // exist yet; it needs nothing but dir.
    static SimulatorOptions options(const QTemporaryDir &dir)
    {
        SimulatorOptions o;
        // A path in a fresh directory, so each phone starts out trusting no key and one test's
        // pairing can't help another.
        o.trustedKeysFile = dir.filePath(QStringLiteral("adb_keys"));
        o.auth = AuthMode::Reject; // nothing gets in without a paired key
        return o;
    }
    // True if the event came at any time since construction. The list is never cleared, so a test
    // that expects an event twice can't tell from this.
    bool logged(const QString &event) const { return std::find(events.begin(), events.end(), event) != events.end(); }
};

// Turns an expected failure into a value whose kind and message can be compared. A task that
// succeeds yields the message "no failure"; exceptions other than Error pass through to the test.
template<typename T>
Error failureOf(QCoro::Task<T> &&task)
{
    try {
        runTask(std::move(task));
    } catch (const Error &e) {
        return e;
    }
    return Error(QStringLiteral("no failure"));
}

// Address and command are taken by value because a coroutine can outlive its caller's temporaries.
// The key store is a reference and must live until the task ends, which holds for callers that run
// it to completion at once.
QCoro::Task<QByteArray> shellOutput(QString address, AdbKeyStore &keys, QString command)
{
    std::shared_ptr<AdbLink> link = co_await TcpLink::connectTo(address);
    auto connection = co_await authenticate(link, keys);
    // Asked before the connection is moved into the device, since the pointer is empty afterwards.
    const bool overTls = dynamic_cast<TlsLink *>(connection->link().get()) != nullptr;
    AdbDevice device(std::move(connection));
    AdbProcessPtr process = co_await device.subprocess().spawn(command, AdbSpawnOptions());
    QByteArray out;
    // An empty optional marks the end of stdout. Draining it before waiting for the exit keeps
    // output that is still on its way.
    while (auto chunk = co_await process->readStdout())
        out += *chunk;
    co_await process->exit();
    // The prefix lets a single comparison prove both the output and the transport: "tls:hi\n"
    // can't come from a link that was never upgraded.
    co_return (overTls ? "tls:" : "plain:") + out;
}

TEST(Spake2Test, SamePasswordSameKeyOtherwiseNot)
{
    // The explicit length 16 keeps the closing NUL as part of each name: 15 letters and spaces
    // plus one. Both names enter the key, so a missing NUL would change it.
    const QByteArray alice("adb pair client\0", 16), bob("adb pair server\0", 16);
    for (const QByteArray &bobsPassword : {QByteArray("123456"), QByteArray("123457")}) {
        // Each side gives its own name first and the peer's second, so the two calls mirror each
        // other.
        Spake2 a(Spake2::Role::Alice, alice, bob), b(Spake2::Role::Bob, bob, alice);
        const QByteArray ma = a.generateMessage("123456"), mb = b.generateMessage(bobsPassword);
        ASSERT_EQ(ma.size(), 32);
        ASSERT_EQ(mb.size(), 32);
        const QByteArray ka = a.processMessage(mb), kb = b.processMessage(ma);
        ASSERT_EQ(ka.size(), 64);
        // A different password causes no error in the exchange: processMessage still gives 64
        // bytes, and the sides just hold different keys. Whoever uses SPAKE2 must find the
        // mismatch in a later step.
        EXPECT_EQ(ka == kb, bobsPassword == "123456");
    }
    Spake2 a(Spake2::Role::Alice, alice, bob);
    a.generateMessage("123456");
    // One byte short of the 32 a message has, so the refusal shows as an empty key.
    EXPECT_TRUE(a.processMessage(QByteArray(31, '\1')).isEmpty());
}

TEST(MdnsMessageTest, ServiceRecordsSurviveARoundTripAndBrokenDatagramsAreRefused)
{
    MdnsMessage m;
    m.response = true;
    m.id = 7;
    m.questions.append({"_adb-tls-connect._tcp.local", MdnsRecord::Ptr});
    MdnsRecord ptr{"_adb-tls-connect._tcp.local", MdnsRecord::Ptr, 120, "adb-x-1._adb-tls-connect._tcp.local"};
    MdnsRecord srv{"adb-x-1._adb-tls-connect._tcp.local", MdnsRecord::Srv, 120, "phone.local", 37001};
    // TTL 0 is how mDNS announces that a record is gone, so it has to come back as 0 and not as a
    // default.
    MdnsRecord a{"phone.local", MdnsRecord::A, 0};
    a.address = QHostAddress(QStringLiteral("192.168.1.5"));
    MdnsRecord txt{"adb-x-1._adb-tls-connect._tcp.local", MdnsRecord::Txt, 120};
    // One text with a value and one without, since TXT strings need not contain an equals sign.
    txt.texts = {"v=1", "x"};
    m.records = {ptr, srv, a, txt};
    const QByteArray bytes = m.encode();
    const auto back = MdnsMessage::decode(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->id, 7);
    EXPECT_TRUE(back->response);
    ASSERT_EQ(back->records.size(), 4);
    EXPECT_EQ(back->records[0].target, ptr.target);
    EXPECT_EQ(back->records[1].port, 37001);
    EXPECT_EQ(back->records[1].target, "phone.local");
    EXPECT_EQ(back->records[2].address, a.address);
    EXPECT_EQ(back->records[2].ttl, 0u);
    EXPECT_EQ(back->records[3].texts, txt.texts);

    // A compression pointer to itself, a name past the end, counts beyond the datagram.
    QByteArray loop = QByteArray::fromHex("000084000001000000000000") + QByteArray::fromHex("c00c") + QByteArray::fromHex("000c0001");
    // The length byte 0x3f promises a label of 63 bytes, but only two follow.
    QByteArray pastEnd = QByteArray::fromHex("000084000001000000000000") + QByteArray::fromHex("3f6162");
    // Claims 65535 questions and as many answers after a bare 12-byte header, so a decoder must
    // not trust the counts when it reserves or reads.
    QByteArray counts = QByteArray::fromHex("00008400ffffffff00000000");
    // The last two are a valid message cut inside its final TXT record and a datagram shorter than
    // the header.
    for (const QByteArray &broken : {loop, pastEnd, counts, bytes.left(bytes.size() - 3), QByteArray(5, '\0')})
        EXPECT_FALSE(MdnsMessage::decode(broken)) << broken.toHex().toStdString();
}

TEST(WirelessTest, PairsByCodeThenConnectsOverTlsAlsoAfterThePortMoved)
{
    WirelessPhone phone;
    HostKeys keys;
    const PairingOutcome paired = runTask(pairWithPhone(phone.wireless->pairingAddress(), Code, keys.key()));
    EXPECT_EQ(paired.guid, phone.wireless->guid());
    EXPECT_TRUE(paired.guid.startsWith(QStringLiteral("adb-phonesim-")));
    EXPECT_TRUE(phone.logged(QStringLiteral("paired")));

    // The phone rejects keys it does not know, so this output depends on the pairing just done.
    EXPECT_EQ(runTask(shellOutput(phone.wireless->tlsAddress(), keys.store, QStringLiteral("echo hi"))), "tls:hi\n");
    const QString before = phone.wireless->tlsAddress();
    ASSERT_TRUE(phone.wireless->moveTlsPort());
    EXPECT_NE(phone.wireless->tlsAddress(), before);
    // Nothing may listen on the old port any more: the failure has to come from the TCP connect,
    // before any TLS.
    EXPECT_EQ(failureOf(TcpLink::connectTo(before)).kind(), ErrorKind::NetworkError);
    // Same key, new port and no second pairing: trust belongs to the key, not to the address.
    EXPECT_EQ(runTask(shellOutput(phone.wireless->tlsAddress(), keys.store, QStringLiteral("echo again"))),
              "tls:again\n");
}

TEST(WirelessTest, WrongCodeAndUnpairedKeysAreRefused)
{
    WirelessPhone phone;
    HostKeys keys;
    const Error wrong = failureOf(pairWithPhone(phone.wireless->pairingAddress(), "654321", keys.key()));
    // A refusal has a kind of its own, so a wrong code can be told from a broken connection.
    EXPECT_EQ(wrong.kind(), ErrorKind::PairingRefused) << wrong.message().toStdString();
    EXPECT_TRUE(phone.logged(QStringLiteral("pairing-failed")));
    EXPECT_FALSE(phone.logged(QStringLiteral("paired")));

    // The key the wrong code carried is not trusted: the phone refuses it in the handshake.
    const Error refused = failureOf(shellOutput(phone.wireless->tlsAddress(), keys.store, QStringLiteral("echo")));
    EXPECT_EQ(refused.kind(), ErrorKind::TlsRefused) << refused.message().toStdString();
    EXPECT_TRUE(phone.logged(QStringLiteral("tls-refused")));

    // A host with no key at all answers the phone's A_STLS with a clear failure, not a wait.
    HostKeys none(false);
    const Error noKey = failureOf(shellOutput(phone.wireless->tlsAddress(), none.store, QStringLiteral("echo")));
    EXPECT_EQ(noKey.kind(), ErrorKind::TlsRefused);
    EXPECT_EQ(noKey.message(), QStringLiteral("This phone wants TLS: pair it first (wireless pairing)"));
}

// A pairing port that does the TLS handshake and then plays `script` on the channel.
struct FakePairingPhone {
    QTcpServer server;
    // Held here because run() is still suspended on it after the connection handler has returned.
    // There is room for one connection, so each case gets a fake of its own.
    std::unique_ptr<TlsChannel> channel;
    std::function<void(TlsChannel &)> script;
    bool speaksTls = true;
    // Sent at once when speaksTls is false. If it is empty, nothing is sent and the socket just
    // stays open.
    QByteArray plainReply;

    // Only listens. The switches and the script are read when a connection arrives, so a test may
    // set them after construction but before the host connects.
    FakePairingPhone()
    {
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            QTcpSocket *socket = server.nextPendingConnection();
            if (!speaksTls) {
                // The server becomes the socket's owner and keeps the connection open after this
                // handler returns.
                socket->setParent(&server);
                socket->write(plainReply);
                return;
            }
            channel = std::make_unique<TlsChannel>(socket, TlsChannel::Role::Server, TlsIdentity::generateEc());
            // The returned task is dropped on purpose: a QCoro task starts at once and goes on
            // without its handle.
            run();
        });
    }
    QCoro::Task<void> run()
    {
        TlsChannel *c = channel.get();
        try {
            co_await c->handshake();
            // Six header bytes and a 32-byte message. Waiting for them makes the script answer a
            // host that has already sent its part.
            co_await c->waitForBytes(6 + 32); // the host's SPAKE2 message
            script(*c);
        } catch (const std::exception &) {
        }
    }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(server.serverPort()); }
};

// Version, type, then the length in big-endian: pairingHeader(1, 0, 31) is 01 00 00 00 00 1f. The
// length is written as given, so it need not match what follows.
QByteArray pairingHeader(uint8_t version, uint8_t type, quint32 length)
{
    QByteArray h(6, Qt::Uninitialized);
    h[0] = char(version);
    h[1] = char(type);
    qToBigEndian<quint32>(length, h.data() + 2);
    return h;
}

TEST(WirelessTest, PairingPeersThatMisbehaveFailCleanly)
{
    HostKeys keys;
    struct Case {
        const char *name;
        std::function<void(FakePairingPhone &)> setUp;
        // Left empty where the message ends in text from the TLS library; then its beginning alone
        // is compared.
        QString failure;
        ErrorKind kind;
    };
    // In the garbage case the first byte, 0x7f, is read as version 127, and the message shows that
    // the version is judged before the length. The 4 GiB case has a valid version and type, so the
    // length alone must stop it, before any payload is awaited.
    const Case cases[] = {
        {"garbage", [](FakePairingPhone &f) { f.script = [](TlsChannel &c) { c.write(QByteArray(64, '\x7f')); }; },
         QStringLiteral("Invalid pairing packet: version 127"), ErrorKind::NetworkError},
        {"4 GiB header",
         [](FakePairingPhone &f) { f.script = [](TlsChannel &c) { c.write(pairingHeader(1, 0, 0xffffffffu)); }; },
         QStringLiteral("Invalid pairing packet: payload of 4294967295 bytes"), ErrorKind::NetworkError},
        {"short message",
         [](FakePairingPhone &f) {
             // Version and type are right and all 31 bytes arrive, so the only thing wrong is that
             // a SPAKE2 message has 32.
             f.script = [](TlsChannel &c) { c.write(pairingHeader(1, 0, 31) + QByteArray(31, '\1')); };
         },
         QStringLiteral("Invalid pairing packet: message of 31 bytes"), ErrorKind::NetworkError},
        {"record first",
         [](FakePairingPhone &f) { f.script = [](TlsChannel &c) { c.write(pairingHeader(1, 1, 32) + QByteArray(32, '\1')); }; },
         QStringLiteral("Invalid pairing packet: type 1"), ErrorKind::NetworkError},
        {"hangs up", [](FakePairingPhone &f) { f.script = [](TlsChannel &c) { c.close(); }; },
         QStringLiteral("Pairing connection closed"), ErrorKind::NetworkError},
        {"not TLS",
         [](FakePairingPhone &f) {
             // The host's handshake gets 200 letters where a TLS record should be and has to fail
             // on them.
             f.speaksTls = false;
             f.plainReply = QByteArray(200, 'x');
         },
         QString(), ErrorKind::NetworkError},
        {"silent",
         [](FakePairingPhone &f) {
             // The TCP connection succeeds and then nothing comes, so only the host's own time
             // limit can end this case, and its kind is TimedOut and not NetworkError.
             f.speaksTls = false;
             f.plainReply.clear();
         },
         QStringLiteral("Pairing timed out"), ErrorKind::TimedOut},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakePairingPhone fake;
        c.setUp(fake);
        // The short limit of 1500 keeps the silent case quick.
        const Error e = failureOf(pairWithPhone(fake.address(), Code, keys.key(), 1500));
        if (!c.failure.isEmpty())
            EXPECT_EQ(e.message(), c.failure);
        else
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("TLS handshake failed:"))) << e.message().toStdString();
        EXPECT_EQ(e.kind(), c.kind);
    }
}

TEST(WirelessTest, ATlsPeerThatNeverFinishesTheHandshakeTimesOut)
{
    // The phone answers CNXN with A_STLS, takes the host's ClientHello and says no more.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QByteArray received;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket *socket = server.nextPendingConnection();
        socket->setParent(&server);
        QObject::connect(socket, &QTcpSocket::readyRead, [&, socket] {
            received += socket->readAll();
            // A packet header is 24 bytes and starts with the command's letters. The rest of the
            // CNXN does not matter here.
            if (received.size() >= 24 && received.startsWith("CNXN")) {
                socket->write(AdbPacket::make(AdbCommand::StartTls, 0x01000000, 0, {}, true).encodeHeader());
                // No longer starts with CNXN, so the ClientHello appended later can't trigger a
                // second answer.
                received = "answered";
            }
        });
    });
    // The coroutine uses captures that live in this lambda object. It is a named local and
    // failureOf runs the task to its end, so they stay valid across each co_await.
    auto silentHandshake = [&]() -> QCoro::Task<void> {
        auto link = co_await TcpLink::connectTo(QStringLiteral("127.0.0.1:%1").arg(server.serverPort()));
        co_await link->writePacket(AdbPacket::make(AdbCommand::Connect, 0x01000001, 4096, "host::", true));
        // Takes the A_STLS off the stream first; left there, it would be read as the start of the
        // TLS handshake.
        co_await link->readPacket();
        // From here the socket belongs to TLS. The link gives it up so that it no longer reads the
        // same bytes as packets.
        TlsChannel channel(link->releaseSocket(), TlsChannel::Role::Client, TlsIdentity::fromPkcs8(hostKeyPkcs8()));
        co_await channel.handshake(500);
    };
    const Error e = failureOf(silentHandshake());
    EXPECT_EQ(e.message(), QStringLiteral("TLS handshake failed: timed out"));
    EXPECT_EQ(e.kind(), ErrorKind::TimedOut);
}

TEST(WirelessTest, WhatWasSentBeforeThePeerLeftIsReadAndACutRecordEndsTheStream)
{
    // OpenSSL reads ahead of what is asked for: the records it holds when the socket has gone
    // are still read, and a record cut short ends the stream instead of waiting for the rest.
    for (const bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "a record cut short" : "a clean end");
        QTcpServer server;
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        std::unique_ptr<TlsChannel> phone;
        // A second way to the phone's socket, beneath its TLS channel, which the cut case needs to
        // write raw bytes. It turns null if the socket is deleted.
        QPointer<QTcpSocket> phoneSocket;
        QObject::connect(&server, &QTcpServer::newConnection, [&] {
            phoneSocket = server.nextPendingConnection();
            phone = std::make_unique<TlsChannel>(phoneSocket, TlsChannel::Role::Server, TlsIdentity::generateEc());
        });
        auto *socket = new QTcpSocket;
        socket->connectToHost(QHostAddress::LocalHost, server.serverPort());
        TlsChannel host(socket, TlsChannel::Role::Client, TlsIdentity::fromPkcs8(hostKeyPkcs8()));
        ASSERT_TRUE(spinUntil([&] { return phone != nullptr; }, std::chrono::seconds(10)));
        bool phoneReady = false;
        auto phoneSide = [&]() -> QCoro::Task<void> {
            co_await phone->handshake();
            phoneReady = true;
        };
        // Starts the phone's half, which runs to its first wait and goes on while the host's half
        // is driven below. Run one after the other, each would wait for the other for ever.
        auto running = phoneSide();
        runTask(host.handshake());
        // In TLS 1.3 the client is done once it has sent its last message, before the server has
        // read it. The phone may not write until its own side is finished.
        ASSERT_TRUE(spinUntil([&] { return phoneReady; }, std::chrono::seconds(10)));

        // Three records and a bit, then the phone leaves: with close_notify, or after the
        // header of one more record and 100 of its 16384 bytes.
        const QByteArray data(3 * 16384 + 1000, 'x');
        phone->write(data);
        if (cut) {
            // Written past the channel, so the record is never completed. 17 marks application
            // data, and 0x4011 announces 16401 bytes: 16384 of data, one for the inner type and 16
            // for the tag.
            phoneSocket->write(QByteArray("\x17\x03\x03\x40\x11", 5) + QByteArray(100, '\0'));
            phoneSocket->flush();
            phoneSocket->disconnectFromHost();
        } else {
            phone->close();
        }
        // Reading starts only once the socket is down, so whatever is read below must come from
        // buffers and not from new arrivals.
        ASSERT_TRUE(spinUntil([&] { return socket->state() != QAbstractSocket::ConnectedState; },
                              std::chrono::seconds(10)));
        // The first record alone, then the rest: OpenSSL holds the others read ahead.
        ASSERT_TRUE(runTask(host.waitForBytes(16384)));
        QByteArray got = host.read(16384);
        // 50152 - 16384 = 33768 bytes are left. No further socket signal will announce them, so
        // the wait must look at what is already held.
        EXPECT_TRUE(runTask(host.waitForBytes(data.size() - got.size())));
        got += host.read(data.size() - got.size());
        EXPECT_EQ(got, data);
        // The end, clean or broken; a wait for the rest of a record that never comes is a fault.
        QString end;
        // One more byte is asked for, and three results are told apart: data that should not
        // exist, an end, or the text of another error such as a timeout.
        try {
            end = runTask(host.waitForBytes(1)) ? QStringLiteral("more data") : QStringLiteral("ended");
        } catch (const Error &e) {
            // DeviceGone counts as an end just like a false result, so the clean and the cut case
            // may report it either way.
            end = e.kind() == ErrorKind::DeviceGone ? QStringLiteral("ended") : e.message();
        }
        EXPECT_EQ(end, QStringLiteral("ended"));
    }
}

} // namespace
