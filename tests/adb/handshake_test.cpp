// The CNXN/AUTH handshake against a scripted phone, with a key store in a temporary folder.
#include "adb/adb_connection.h"
#include "adb/adb_key_store.h"
#include "adb/adb_rsa_key.h"
#include "core/error.h"
#include "rsa_check.h"
#include "scripted_phone.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vexmira::adb;
using namespace vexmira::adb::test;
using vexmira::Error;

namespace {

const QByteArray Token20("0123456789abcdefghij");

class HandshakeTest : public ::testing::Test {
protected:
    HandshakeTest() : store(dir.path() + QStringLiteral("/Velto")) {}

    void TearDown() override
    {
        connection.reset();
        settle();
    }

    Pending<std::unique_ptr<AdbConnection>> begin(AuthenticateOptions options = {})
    {
        auto p = start(authenticate(phone.hostLink, store, std::move(options)));
        hello = phone.next();
        return p;
    }

    void answer(uint32_t version, uint32_t maxPayload, const QByteArray &banner)
    {
        phone.send(AdbCommand::Connect, version, maxPayload, banner, true);
    }

    QString failure(Pending<std::unique_ptr<AdbConnection>> &p)
    {
        try {
            p.get();
        } catch (const Error &e) {
            return e.message();
        }
        return QStringLiteral("no failure");
    }

    QTemporaryDir dir;
    AdbKeyStore store;
    ScriptedPhone phone;
    AdbPacket hello;
    std::unique_ptr<AdbConnection> connection;
};

TEST_F(HandshakeTest, AnnouncesVersionPayloadAndFeaturesWithChecksum)
{
    auto p = begin();
    EXPECT_TRUE(hello.is(AdbCommand::Connect));
    EXPECT_EQ(hello.arg0, 0x01000001u);
    EXPECT_EQ(hello.arg1, 1048576u);
    EXPECT_EQ(hello.payload,
              QByteArray("host::features=shell_v2,cmd,stat_v2,ls_v2,fixed_push_mkdir,apex,abb,"
                         "fixed_push_symlink_timestamp,abb_exec,remount_shell,track_app,"
                         "sendrecv_v2,sendrecv_v2_brotli,sendrecv_v2_lz4,sendrecv_v2_zstd,"
                         "sendrecv_v2_dry_run_send,delayed_ack"));
    EXPECT_EQ(hello.checksum, AdbPacket::checksumOf(hello.payload));
    EXPECT_NE(hello.checksum, 0u);
    phone.send(AdbCommand::Okay, 1, 2); // not part of the handshake: ignored
    answer(0x01000001, 1048576, "device::ro.product.name=p;features=shell_v2");
    connection = p.get();
    EXPECT_EQ(connection->serial(), QStringLiteral("phone-1"));
    EXPECT_EQ(connection->clientFeatures(), defaultClientFeatures());
}

TEST_F(HandshakeTest, WithoutAWindowDelayedAckIsNotAnnounced)
{
    AuthenticateOptions o;
    o.initialDelayedAckBytes = 0;
    auto p = begin(o);
    EXPECT_FALSE(hello.payload.contains("delayed_ack"));
    answer(0x01000001, 1048576, "device::features=delayed_ack");
    connection = p.get();
    EXPECT_FALSE(connection->clientFeatures().contains(QStringLiteral("delayed_ack")));
    EXPECT_EQ(connection->mux().options().initialDelayedAckBytes, 0u);
}

struct NegotiationCase {
    const char *name;
    uint32_t version;
    uint32_t maxPayload;
    const char *banner;
    uint32_t expectVersion;
    uint32_t expectPayload;
    bool oldProtocol;
    uint32_t delayedAckBytes;
};

class NegotiationTest : public HandshakeTest,
                        public ::testing::WithParamInterface<NegotiationCase> {};

TEST_P(NegotiationTest, TakesTheLowerVersionAndPayloadAndSetsTheStreamOptions)
{
    const auto &c = GetParam();
    auto p = begin();
    answer(c.version, c.maxPayload, c.banner);
    connection = p.get();
    EXPECT_EQ(connection->protocolVersion(), c.expectVersion);
    EXPECT_EQ(connection->maxPayloadSize(), c.expectPayload);
    const auto &o = connection->mux().options();
    EXPECT_EQ(o.calculateChecksum, c.oldProtocol);
    EXPECT_EQ(o.appendNullToServiceString, c.oldProtocol);
    EXPECT_EQ(o.initialDelayedAckBytes, c.delayedAckBytes);
    EXPECT_EQ(o.maxPayloadSize, c.expectPayload);
    EXPECT_EQ(phone.hostLink->maxPayloadLimit(), c.expectPayload);

    // What the next stream looks like on the wire.
    auto open = start(connection->connect(QStringLiteral("exec:id")));
    AdbPacket o1 = phone.next();
    EXPECT_EQ(o1.payload, c.oldProtocol ? QByteArray("exec:id\0", 8) : QByteArray("exec:id"));
    EXPECT_EQ(o1.checksum, c.oldProtocol ? AdbPacket::checksumOf(o1.payload) : 0u);
    EXPECT_EQ(o1.arg1, c.delayedAckBytes);
    phone.send(AdbCommand::Close, 0, o1.arg0);
    EXPECT_THROW(open.get(), Error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NegotiationTest,
    ::testing::Values(
        NegotiationCase{"Current", 0x01000001, 1048576, "device::features=shell_v2", 0x01000001,
                        1048576, false, 0},
        NegotiationCase{"OldVersionGetsChecksumsAndTerminatedNames", 0x01000000, 4096,
                        "device::features=shell_v2", 0x01000000, 4096, true, 0},
        NegotiationCase{"NewerVersionAndLargePayloadAreLowered", 0x02000000, 16 * 1024 * 1024,
                        "device::", 0x01000001, 1048576, false, 0},
        NegotiationCase{"DelayedAckOnBothSides", 0x01000001, 1048576,
                        "device::ro.product.model=M;features=shell_v2,delayed_ack", 0x01000001,
                        1048576, false, 33554432}),
    [](const auto &info) { return std::string(info.param.name); });

struct BannerCase {
    const char *text;
    const char *product;
    const char *model;
    const char *device;
    QStringList features;
};

TEST(DeviceBannerTest, ParsesTheKnownKeysAndSkipsMalformedItems)
{
    const BannerCase cases[] = {
        {"device::ro.product.name=sdk;ro.product.model=Pixel 7;ro.product.device=panther;"
         "features=shell_v2,cmd",
         "sdk", "Pixel 7", "panther", {"shell_v2", "cmd"}},
        {"device::;;ro.product.model=a=b;ro.product.name=n;junk;x=y;", "n", "", "", {}},
        {"device::ro.product.name=first::ro.product.model=ignored", "first", "", "", {}},
        {"no separator ro.product.name=x", "", "", "", {}},
        {"device::", "", "", "", {}},
        {"", "", "", "", {}},
        {"device::features=", "", "", "", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        DeviceBanner b = DeviceBanner::parse(QString::fromUtf8(c.text));
        EXPECT_EQ(b.product, QString::fromUtf8(c.product));
        EXPECT_EQ(b.model, QString::fromUtf8(c.model));
        EXPECT_EQ(b.device, QString::fromUtf8(c.device));
        EXPECT_EQ(b.features, c.features);
    }
}

TEST_F(HandshakeTest, SignsWithEachStoredKeyThenOffersTheFirstKey)
{
    const QByteArray first = AdbRsaKey::generate().toPkcs8();
    const QByteArray second = AdbRsaKey::generate().toPkcs8();
    store.appendKey(first);
    store.appendKey(second);

    auto p = begin();
    for (const QByteArray &key : {first, second}) {
        const QByteArray token = Token20 + QByteArray::number(qint64(key.size()));
        phone.send(AdbCommand::Auth, 1, 0, token.left(20), true);
        AdbPacket reply = phone.next();
        EXPECT_TRUE(reply.is(AdbCommand::Auth));
        EXPECT_EQ(reply.arg0, 2u);
        EXPECT_EQ(reply.payload.size(), 256);
        EXPECT_EQ(reply.checksum, AdbPacket::checksumOf(reply.payload));
        EXPECT_TRUE(verifiesAsSha1Signature(key, token.left(20), reply.payload));
    }
    phone.send(AdbCommand::Auth, 1, 0, Token20, true);
    AdbPacket offer = phone.next();
    EXPECT_EQ(offer.arg0, 3u);
    EXPECT_EQ(offer.payload, AdbRsaKey::fromPkcs8(first).publicKeyText(store.keyName()));
    answer(0x01000001, 1048576, "device::");
    connection = p.get();
    EXPECT_EQ(store.readKeys().size(), 2u); // nothing generated
}

TEST_F(HandshakeTest, WithoutKeysOffersANewStoredKeyWhichSignsNextTime)
{
    auto p = begin();
    phone.send(AdbCommand::Auth, 1, 0, Token20);
    AdbPacket offer = phone.next();
    EXPECT_EQ(offer.arg0, 3u);
    auto keys = store.readKeys();
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(offer.payload, AdbRsaKey::fromPkcs8(keys[0].buffer).publicKeyText(store.keyName()));
    EXPECT_TRUE(offer.payload.startsWith(AdbRsaKey::fromPkcs8(keys[0].buffer).publicKeyBlob().toBase64()));
    answer(0x01000001, 1048576, "device::");
    connection = p.get();
    connection.reset();
    settle();

    ScriptedPhone again;
    auto second = start(authenticate(again.hostLink, store));
    again.next();
    again.send(AdbCommand::Auth, 1, 0, Token20);
    AdbPacket signature = again.next();
    EXPECT_EQ(signature.arg0, 2u);
    EXPECT_TRUE(verifiesAsSha1Signature(keys[0].buffer, Token20, signature.payload));
    again.send(AdbCommand::Connect, 0x01000001, 1048576, "device::");
    second.get().reset();
    settle();
}

TEST_F(HandshakeTest, APhoneAskingForTlsWhereTheHostCannotGetsAClearFailure)
{
    // A phone with wireless debugging answers CNXN with A_STLS; on a link that is not TCP, or
    // with no key to show, the host says so instead of waiting for a CNXN that never comes.
    for (bool withKey : {false, true}) {
        SCOPED_TRACE(withKey ? "with a key" : "without a key");
        QTemporaryDir keysDir;
        AdbKeyStore keys(keysDir.filePath(QStringLiteral("Velto")));
        if (withKey)
            keys.appendKey(AdbRsaKey::generate().toPkcs8());
        ScriptedPhone ph;
        auto p = start(authenticate(ph.hostLink, keys));
        ph.next();
        ph.send(AdbCommand::StartTls, 0x01000000, 0, {}, true);
        try {
            p.get();
            ADD_FAILURE() << "no failure";
        } catch (const Error &e) {
            EXPECT_EQ(e.message(), QStringLiteral("This phone wants TLS: pair it first (wireless pairing)"));
            EXPECT_EQ(e.kind(), vexmira::ErrorKind::TlsRefused);
        }
    }
}

TEST_F(HandshakeTest, FailsWhenTheAuthenticatorsAreExhausted)
{
    struct Case { const char *name; std::vector<uint32_t> authTypes; };
    const Case cases[] = {
        {"signature request first", {2}},
        {"public key type", {3}},
        {"token after the offer", {1, 1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPhone ph;
        auto p = start(authenticate(ph.hostLink, store));
        ph.next();
        for (size_t i = 0; i < c.authTypes.size(); ++i) {
            ph.send(AdbCommand::Auth, c.authTypes[i], 0, Token20);
            if (i + 1 < c.authTypes.size())
                ph.next();
        }
        EXPECT_EQ(failure(p), QStringLiteral("No authenticator can handle the request"));
        EXPECT_FALSE(ph.hostLink->isClosed()); // left open for the next attempt
    }
}

TEST_F(HandshakeTest, FailsWhenTheLinkEndsFirst)
{
    auto p = begin();
    phone.phoneLink->close();
    EXPECT_EQ(failure(p), QStringLiteral("Connection closed unexpectedly"));
}

TEST_F(HandshakeTest, RefusesAnOversizedBannerBeforeReadingIt)
{
    phone.hostLink->setMaxPayloadLimit(64);
    auto p = begin();
    answer(0x01000001, 1048576, QByteArray(65, 'x'));
    EXPECT_EQ(failure(p), QStringLiteral("Packet payload too large: 65 > 64"));
}

} // namespace
