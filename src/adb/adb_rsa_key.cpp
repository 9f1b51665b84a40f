#include "adb/adb_rsa_key.h"

#include "core/error.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <QtEndian>

namespace vexmira::adb {

namespace {

constexpr int ModulusBytes = 256;
constexpr int ModulusWords = ModulusBytes / 4;
constexpr int PublicKeyBlobSize = 4 + 4 + ModulusBytes + ModulusBytes + 4;

// DER prefix of a DigestInfo for SHA-1; the token takes the place of the 20-byte hash.
const unsigned char Sha1DigestInfoPrefix[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                              0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
// PKCS#1 v1.5 type 1 needs 00 01, at least eight FF and 00 around the data.
constexpr int MaxSignedData = ModulusBytes - 11;

Error invalidKey()
{
    return Error(QStringLiteral("Invalid RSA private key"));
}

struct BnDeleter { void operator()(BIGNUM *b) const { BN_clear_free(b); } };
struct BnCtxDeleter { void operator()(BN_CTX *c) const { BN_CTX_free(c); } };
struct PkeyCtxDeleter { void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); } };
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

Bn bnParam(EVP_PKEY *key, const char *name)
{
    BIGNUM *out = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &out) != 1)
        throw invalidKey();
    return Bn(out);
}

// (-n^-1) mod 2^32 for odd n, by Newton's iteration on the low word.
uint32_t negatedInverseWord(uint32_t n0)
{
    uint32_t inv = n0; // correct to 3 bits for odd n0
    for (int i = 0; i < 5; ++i)
        inv *= 2u - n0 * inv;
    return 0u - inv;
}

} // namespace

struct AdbRsaKey::Impl {
    EVP_PKEY *key = nullptr;
    ~Impl() { EVP_PKEY_free(key); }
};

AdbRsaKey::AdbRsaKey(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}
AdbRsaKey::AdbRsaKey(AdbRsaKey &&) noexcept = default;
AdbRsaKey &AdbRsaKey::operator=(AdbRsaKey &&) noexcept = default;
AdbRsaKey::~AdbRsaKey() = default;

AdbRsaKey AdbRsaKey::fromPkcs8(const QByteArray &der)
{
    const auto *p = reinterpret_cast<const unsigned char *>(der.constData());
    PKCS8_PRIV_KEY_INFO *info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, der.size());
    if (!info)
        throw invalidKey();
    auto impl = std::make_unique<Impl>();
    impl->key = EVP_PKCS82PKEY(info);
    PKCS8_PRIV_KEY_INFO_free(info);
    if (!impl->key || EVP_PKEY_get_base_id(impl->key) != EVP_PKEY_RSA
        || EVP_PKEY_get_bits(impl->key) != ModulusBytes * 8)
        throw invalidKey();
    return AdbRsaKey(std::move(impl));
}

AdbRsaKey AdbRsaKey::generate()
{
    auto impl = std::make_unique<Impl>();
    impl->key = EVP_RSA_gen(ModulusBytes * 8); // public exponent 65537
    if (!impl->key)
        throw Error(QStringLiteral("RSA key generation failed"));
    return AdbRsaKey(std::move(impl));
}

QByteArray AdbRsaKey::toPkcs8() const
{
    PKCS8_PRIV_KEY_INFO *info = EVP_PKEY2PKCS8(_impl->key);
    if (!info)
        throw invalidKey();
    unsigned char *buf = nullptr;
    const int len = i2d_PKCS8_PRIV_KEY_INFO(info, &buf);
    PKCS8_PRIV_KEY_INFO_free(info);
    if (len <= 0)
        throw invalidKey();
    QByteArray out(reinterpret_cast<const char *>(buf), len);
    OPENSSL_clear_free(buf, len);
    return out;
}

QByteArray AdbRsaKey::publicKeyBlob() const
{
    Bn n = bnParam(_impl->key, OSSL_PKEY_PARAM_RSA_N);
    std::unique_ptr<BN_CTX, BnCtxDeleter> ctx(BN_CTX_new());
    Bn r(BN_new());
    Bn rr(BN_new());
    if (!ctx || !r || !rr || !BN_set_bit(r.get(), ModulusBytes * 8 * 2)
        || !BN_mod(rr.get(), r.get(), n.get(), ctx.get()))
        throw invalidKey();

    QByteArray blob(PublicKeyBlobSize, '\0');
    auto *d = reinterpret_cast<unsigned char *>(blob.data());
    const auto n0 = static_cast<uint32_t>(BN_mod_word(n.get(), 0x100000000ULL));
    qToLittleEndian<uint32_t>(ModulusWords, d);
    qToLittleEndian<uint32_t>(negatedInverseWord(n0), d + 4);
    if (BN_bn2lebinpad(n.get(), d + 8, ModulusBytes) != ModulusBytes
        || BN_bn2lebinpad(rr.get(), d + 8 + ModulusBytes, ModulusBytes) != ModulusBytes)
        throw invalidKey();
    Bn e = bnParam(_impl->key, OSSL_PKEY_PARAM_RSA_E);
    qToLittleEndian<uint32_t>(static_cast<uint32_t>(BN_get_word(e.get())), d + 8 + 2 * ModulusBytes);
    return blob;
}

QByteArray AdbRsaKey::publicKeyText(const QString &name) const
{
    QByteArray text = publicKeyBlob().toBase64();
    if (!name.isEmpty())
        text += ' ' + name.toUtf8();
    text += '\0';
    return text;
}

QByteArray AdbRsaKey::signToken(const QByteArray &token) const
{
    QByteArray data(reinterpret_cast<const char *>(Sha1DigestInfoPrefix), sizeof Sha1DigestInfoPrefix);
    data += token;
    if (data.size() > MaxSignedData)
        throw Error(QStringLiteral("Token too long"));

    // No digest is set, so the data is padded as it stands: the token is not hashed again.
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter> ctx(EVP_PKEY_CTX_new(_impl->key, nullptr));
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1
        || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
        throw Error(QStringLiteral("Signing failed"));
    size_t len = ModulusBytes;
    QByteArray signature(ModulusBytes, '\0');
    if (EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char *>(signature.data()), &len,
                      reinterpret_cast<const unsigned char *>(data.constData()), data.size())
            != 1
        || len != ModulusBytes)
        throw Error(QStringLiteral("Signing failed"));
    return signature;
}

} // namespace vexmira::adb
