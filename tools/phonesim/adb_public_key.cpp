#include "adb_public_key.h"

#include <QtEndian>

#include <openssl/bn.h>

#include <algorithm>

namespace vexmira::phonesim {

namespace {

constexpr int BlobSize = 524;
constexpr int ModulusBytes = 256;
constexpr uint8_t Sha1DigestInfo[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                      0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};

struct BnDeleter {
    void operator()(BIGNUM *b) const { BN_free(b); }
};
struct CtxDeleter {
    void operator()(BN_CTX *c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

// The block a signer raises to its private exponent: 00 01 FF.. 00 DigestInfo token.
std::optional<QByteArray> expectedBlock(const QByteArray &token)
{
    const int fixed = 3 + int(sizeof(Sha1DigestInfo));
    if (token.size() > ModulusBytes - fixed - 8)
        return std::nullopt;
    QByteArray block(ModulusBytes, char(0xFF));
    block[0] = 0x00;
    block[1] = 0x01;
    const int digestAt = ModulusBytes - token.size() - int(sizeof(Sha1DigestInfo));
    block[digestAt - 1] = 0x00;
    std::copy(std::begin(Sha1DigestInfo), std::end(Sha1DigestInfo), block.begin() + digestAt);
    std::copy(token.begin(), token.end(), block.begin() + digestAt + int(sizeof(Sha1DigestInfo)));
    return block;
}

} // namespace

std::optional<AdbPublicKey> AdbPublicKey::parse(const QByteArray &text)
{
    QByteArray trimmed = text;
    while (trimmed.endsWith('\0'))
        trimmed.chop(1);
    const qsizetype space = trimmed.indexOf(' ');
    const QByteArray b64 = space < 0 ? trimmed : trimmed.left(space);
    auto decoded = QByteArray::fromBase64Encoding(b64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != BlobSize)
        return std::nullopt;
    const auto *d = reinterpret_cast<const uchar *>(decoded.decoded.constData());
    if (qFromLittleEndian<uint32_t>(d) != ModulusBytes / 4)
        return std::nullopt;
    AdbPublicKey key;
    key._base64 = b64;
    key._name = space < 0 ? QString() : QString::fromUtf8(trimmed.mid(space + 1));
    key._modulusBigEndian = decoded.decoded.mid(8, ModulusBytes);
    std::reverse(key._modulusBigEndian.begin(), key._modulusBigEndian.end());
    key._exponent = qFromLittleEndian<uint32_t>(d + 520);
    if (key._exponent < 3 || (key._exponent % 2) == 0 || uchar(key._modulusBigEndian[0]) == 0)
        return std::nullopt;
    return key;
}

bool AdbPublicKey::verifies(const QByteArray &token, const QByteArray &signature) const
{
    const auto block = expectedBlock(token);
    if (!block || signature.size() != ModulusBytes)
        return false;
    const auto *sig = reinterpret_cast<const uchar *>(signature.constData());
    const auto *mod = reinterpret_cast<const uchar *>(_modulusBigEndian.constData());
    Bn s(BN_bin2bn(sig, ModulusBytes, nullptr));
    Bn n(BN_bin2bn(mod, ModulusBytes, nullptr));
    Bn e(BN_new());
    Bn m(BN_new());
    std::unique_ptr<BN_CTX, CtxDeleter> ctx(BN_CTX_new());
    if (!s || !n || !e || !m || !ctx || !BN_set_word(e.get(), _exponent))
        return false;
    if (BN_cmp(s.get(), n.get()) >= 0)
        return false;
    if (!BN_mod_exp(m.get(), s.get(), e.get(), n.get(), ctx.get()))
        return false;
    QByteArray out(ModulusBytes, Qt::Uninitialized);
    if (BN_bn2binpad(m.get(), reinterpret_cast<uchar *>(out.data()), ModulusBytes) != ModulusBytes)
        return false;
    return out == *block;
}

} // namespace vexmira::phonesim
