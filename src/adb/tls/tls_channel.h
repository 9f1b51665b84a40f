#pragma once
// TLS 1.3 over an already connected TCP socket, through OpenSSL with memory buffers: the
// socket stays a Qt socket (the event loop drives it), OpenSSL only turns bytes into bytes.
// Wireless debugging runs both its pairing exchange and its ADB connection over it.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QCoro/QCoroTask>
#ifndef Q_MOC_RUN // moc cannot parse <coroutine>
#include "core/async/scope.h"
#include "core/async/wait_queue.h"
#endif

#include <functional>
#include <memory>
#include <optional>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

namespace vexmira::adb {

// A private key and a self-signed certificate of it. Copies share the same objects.
class TlsIdentity {
public:
    // The certificate of an ADB RSA key (PKCS#8 DER, as AdbKeyStore keeps it): what a
    // phone checks against the keys it paired with. Fails with "Invalid RSA private key".
    static TlsIdentity fromPkcs8(const QByteArray &pkcs8);
    // A fresh P-256 key (a phone's own certificate, which hosts do not check).
    static TlsIdentity generateEc();

    EVP_PKEY *key() const { return _key.get(); }
    X509 *certificate() const { return _certificate.get(); }

private:
    std::shared_ptr<EVP_PKEY> _key;
    std::shared_ptr<X509> _certificate;
};

class TlsChannel : public QObject {
    Q_OBJECT
public:
    enum class Role { Client, Server };
    // Server only: decides on the client's certificate (its public key, DER
    // SubjectPublicKeyInfo). Empty: any certificate is taken. The server always asks for one.
    using PeerCheck = std::function<bool(const QByteArray &publicKeyDer)>;

    static constexpr int DefaultHandshakeTimeoutMs = 10000;

    // Takes the connected socket (and whatever it already buffered) from now on; nothing
    // else may read or write it.
    TlsChannel(QTcpSocket *socket, Role role, TlsIdentity identity, PeerCheck check = {});
    ~TlsChannel() override;

    // Runs the handshake. Fails with "TLS handshake failed: REASON" (NetworkError) when the
    // peer refuses or breaks it, closes the connection, or does not finish in `timeoutMs`.
    // A TLS 1.3 client learns that the server refused its certificate only on its first
    // read: that read fails with "TLS refused: REASON" (AuthRefused).
    QCoro::Task<void> handshake(int timeoutMs = DefaultHandshakeTimeoutMs);

    // Waits until `count` plaintext bytes are there. False once the connection has ended
    // cleanly with fewer; fails with the TLS or socket error otherwise.
    QCoro::Task<bool> waitForBytes(qint64 count);
    qint64 bytesAvailable() const { return _plain.size() - _plainPos; }
    QByteArray read(qint64 count);
    // Exactly `count` plaintext bytes, decrypted into the buffer returned (for payloads);
    // nothing once the connection has ended cleanly with fewer; fails as waitForBytes does.
    QCoro::Task<std::optional<QByteArray>> readExactly(qint64 count);
    // Encrypts `data`, then `more` (each in records of its own), and hands them to the socket
    // in one go. Ignored once closed.
    void write(QByteArrayView data, QByteArrayView more = {});
    // Encrypted bytes still waiting in the socket's buffer.
    qint64 bytesToWrite() const { return _socket ? _socket->bytesToWrite() : 0; }
    // Completes when the socket wrote some of its buffer, or the channel ended.
    QCoro::Task<void> waitWritten();

    // RFC 5705/8446 keying material, the label taken byte for byte (zeros included), no
    // context. Empty before the handshake.
    QByteArray exportKeyingMaterial(const QByteArray &label, int length) const;

    // Sends close_notify and closes the socket after what was written. Idempotent.
    void close();
    bool isEnded() const { return _ended; }
    QString peerAddress() const;

Q_SIGNALS:
    void ended();

private:
    // Decrypts until `wanted` bytes are buffered or nothing more can be, and sends what
    // OpenSSL has to send. Records a failure in _failure, the end in _ended.
    void pump(qint64 wanted);
    // At most `max` plaintext bytes into `into`; 0 when none can be had now.
    qint64 decrypt(char *into, qint64 max);
    // Throws the failure, or the refusal of a server that closed before any data.
    void checkEnd(bool nothingYet) const;
    void flushOutput();
    void finish();

    QPointer<QTcpSocket> _socket;
    Role _role;
    TlsIdentity _identity;
    PeerCheck _check;
    SSL_CTX *_ctx = nullptr;
    SSL *_ssl = nullptr;
    bool _handshakeDone = false;
    bool _ended = false;     // the socket or the peer's close_notify ended the stream
    bool _closed = false;    // close() was called
    bool _receivedAny = false; // some application data came
    QString _failure;        // a TLS error, once one happened
    QByteArray _plain;
    qint64 _plainPos = 0;
    QByteArray _out; // records OpenSSL made, not yet handed to the socket
    async::WaitQueue _readable;
    async::WaitQueue _writable;
    async::Scope _scope; // ended first by the destructor: waits resumed later leave the channel alone
};

} // namespace vexmira::adb
