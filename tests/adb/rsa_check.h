#pragma once
// Independent checks of RSA results with OpenSSL's own PKCS#1 v1.5 verification.

#include <QByteArray>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace vexmira::adb::test {

// True when `signature` is a PKCS#1 v1.5 signature with a SHA-1 DigestInfo whose digest
// field is `token` itself, under the public half of the PKCS#8 key `der`.
inline bool verifiesAsSha1Signature(const QByteArray &der, const QByteArray &token,
                                    const QByteArray &signature)
{
    const auto *p = reinterpret_cast<const unsigned char *>(der.constData());
    EVP_PKEY *key = d2i_AutoPrivateKey(nullptr, &p, der.size());
    if (!key)
        return false;
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
    bool ok = ctx && EVP_PKEY_verify_init(ctx) == 1
              && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1
              && EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha1()) == 1
              && EVP_PKEY_verify(ctx, reinterpret_cast<const unsigned char *>(signature.constData()),
                                 signature.size(),
                                 reinterpret_cast<const unsigned char *>(token.constData()),
                                 token.size())
                     == 1;
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

} // namespace vexmira::adb::test
