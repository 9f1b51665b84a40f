#include "adb/pairing/pairing_session.h"

#include "adb/pairing/spake2.h"
#include "core/error.h"

#include <QtEndian>

#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <memory>

namespace vexmira::adb {

namespace {

constexpr uint8_t PacketVersion = 1;
constexpr uint8_t SpakeMessage = 0;
constexpr uint8_t PeerRecord = 1;
const QByteArray ExporterLabel("adb-label\0", 10);
const QByteArray HostName("adb pair client\0", 16);
const QByteArray PhoneName("adb pair server\0", 16);
const QByteArray KeyInfo("adb pairing_auth aes-128-gcm key");

Error invalid(const QString &reason)
{
    return Error(QStringLiteral("Invalid pairing packet: %1").arg(reason), ErrorKind::NetworkError);
}

QByteArray deriveKey(const QByteArray &spakeKey)
{
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr), EVP_PKEY_CTX_free);
    QByteArray key(16, Qt::Uninitialized);
    size_t length = 16;
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0
        || EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) <= 0
        || EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), reinterpret_cast<const unsigned char *>(spakeKey.constData()),
                                      int(spakeKey.size())) <= 0
        || EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), reinterpret_cast<const unsigned char *>(KeyInfo.constData()),
                                       int(KeyInfo.size())) <= 0
        || EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char *>(key.data()), &length) <= 0)
        throw Error(QStringLiteral("Cannot derive the pairing key"));
    return key;
}

QByteArray nonceFor(uint64_t counter)
{
    QByteArray nonce(12, '\0');
    qToLittleEndian<quint64>(counter, nonce.data());
    return nonce;
}

// AES-128-GCM, ciphertext then the 16-byte tag; open() returns nothing when the tag fails.
QByteArray seal(const QByteArray &key, uint64_t counter, const QByteArray &plain)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    const QByteArray nonce = nonceFor(counter);
    QByteArray out(plain.size() + 16, Qt::Uninitialized);
    int n = 0, tail = 0;
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    if (!ctx
        || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr,
                              reinterpret_cast<const unsigned char *>(key.constData()),
                              reinterpret_cast<const unsigned char *>(nonce.constData())) != 1
        || EVP_EncryptUpdate(ctx.get(), o, &n, reinterpret_cast<const unsigned char *>(plain.constData()),
                             int(plain.size())) != 1
        || EVP_EncryptFinal_ex(ctx.get(), o + n, &tail) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, o + plain.size()) != 1)
        throw Error(QStringLiteral("Cannot seal the pairing record"));
    return out;
}

std::optional<QByteArray> open(const QByteArray &key, uint64_t counter, const QByteArray &sealed)
{
    if (sealed.size() < 16)
        return std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    const QByteArray nonce = nonceFor(counter);
    const int length = int(sealed.size() - 16);
    QByteArray out(length, Qt::Uninitialized);
    QByteArray tag = sealed.right(16);
    int n = 0, tail = 0;
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    if (!ctx
        || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr,
                              reinterpret_cast<const unsigned char *>(key.constData()),
                              reinterpret_cast<const unsigned char *>(nonce.constData())) != 1
        || EVP_DecryptUpdate(ctx.get(), o, &n, reinterpret_cast<const unsigned char *>(sealed.constData()),
                             length) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()) != 1
        || EVP_DecryptFinal_ex(ctx.get(), o + n, &tail) != 1)
        return std::nullopt;
    return out;
}

QByteArray encodeRecord(const PairingPeerInfo &info)
{
    if (info.data.size() > PairingSession::MaxDataSize)
        throw Error(QStringLiteral("Pairing record too long"));
    QByteArray record(PairingSession::RecordSize, '\0');
    record[0] = char(info.type);
    std::copy(info.data.begin(), info.data.end(), record.begin() + 1);
    return record;
}

PairingPeerInfo decodeRecord(const QByteArray &record)
{
    if (record.size() != PairingSession::RecordSize)
        throw invalid(QStringLiteral("record of %1 bytes").arg(record.size()));
    PairingPeerInfo info;
    info.type = uint8_t(record[0]);
    if (info.type != PairingPeerInfo::RsaPublicKey && info.type != PairingPeerInfo::DeviceGuid)
        throw invalid(QStringLiteral("record type %1").arg(info.type));
    const QByteArray data = record.mid(1);
    const qsizetype end = data.indexOf('\0');
    info.data = end < 0 ? data : data.left(end);
    return info;
}

} // namespace

PairingSession::PairingSession(TlsChannel &channel, Role role, QByteArray code)
    : _channel(channel), _role(role), _code(std::move(code))
{
}

void PairingSession::writePacket(uint8_t type, const QByteArray &payload)
{
    QByteArray packet(HeaderSize, Qt::Uninitialized);
    packet[0] = char(PacketVersion);
    packet[1] = char(type);
    qToBigEndian<quint32>(quint32(payload.size()), packet.data() + 2);
    _channel.write(packet + payload);
}

QCoro::Task<QByteArray> PairingSession::readPacket(uint8_t expectedType, bool keysExchanged)
{
    // Once the keys are exchanged, a peer that hangs up could not open our record.
    auto wait = [&](qint64 count) -> QCoro::Task<void> {
        bool ready = false;
        try {
            ready = co_await _channel.waitForBytes(count);
        } catch (const Error &) {
        }
        if (ready)
            co_return;
        if (keysExchanged)
            throw Error(QStringLiteral("Wrong pairing code"), ErrorKind::PairingRefused);
        throw Error(QStringLiteral("Pairing connection closed"), ErrorKind::NetworkError);
    };
    co_await wait(HeaderSize);
    const QByteArray header = _channel.read(HeaderSize);
    if (uint8_t(header[0]) != PacketVersion)
        throw invalid(QStringLiteral("version %1").arg(uint8_t(header[0])));
    if (uint8_t(header[1]) != expectedType)
        throw invalid(QStringLiteral("type %1").arg(uint8_t(header[1])));
    const quint32 length = qFromBigEndian<quint32>(header.constData() + 2);
    if (length > MaxPayload)
        throw invalid(QStringLiteral("payload of %1 bytes").arg(length));
    co_await wait(length);
    co_return _channel.read(length);
}

QCoro::Task<PairingPeerInfo> PairingSession::run(PairingPeerInfo mine)
{
    const QByteArray material = _channel.exportKeyingMaterial(ExporterLabel, 64);
    if (material.size() != 64)
        throw Error(QStringLiteral("Cannot export the TLS keying material"), ErrorKind::NetworkError);
    const bool host = _role == Role::Host;
    Spake2 spake(host ? Spake2::Role::Alice : Spake2::Role::Bob, host ? HostName : PhoneName,
                 host ? PhoneName : HostName);
    const QByteArray myMessage = spake.generateMessage(_code + material);
    if (myMessage.size() != Spake2::MessageSize)
        throw Error(QStringLiteral("Cannot make the pairing message"));

    QByteArray theirMessage;
    if (host) {
        writePacket(SpakeMessage, myMessage);
        theirMessage = co_await readPacket(SpakeMessage, false);
    } else {
        theirMessage = co_await readPacket(SpakeMessage, false);
        writePacket(SpakeMessage, myMessage);
    }
    if (theirMessage.size() != Spake2::MessageSize)
        throw invalid(QStringLiteral("message of %1 bytes").arg(theirMessage.size()));
    const QByteArray spakeKey = spake.processMessage(theirMessage);
    if (spakeKey.isEmpty())
        throw invalid(QStringLiteral("not a point of the curve"));
    const QByteArray key = deriveKey(spakeKey);

    const QByteArray sealed = seal(key, 0, encodeRecord(mine));
    if (host)
        writePacket(PeerRecord, sealed);
    const QByteArray theirs = co_await readPacket(PeerRecord, true);
    const auto record = open(key, 0, theirs);
    // The phone answers with its record whether or not the host's opened: with a wrong
    // code the host then finds that it cannot open the phone's either.
    if (!host)
        writePacket(PeerRecord, sealed);
    if (!record)
        throw Error(QStringLiteral("Wrong pairing code"), ErrorKind::PairingRefused);
    co_return decodeRecord(*record);
}

} // namespace vexmira::adb
