#include "adb/tls/tls_channel.h"

#include "adb/tcp/socket_write.h"
#include "core/error.h"

#include <QTimer>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>

namespace vexmira::adb {

namespace {

// What OpenSSL reads from the socket's buffer at most at a time: four full records.
constexpr size_t ReadAheadBytes = 4 * (16384 + 256);

// The reason of the last OpenSSL error, and the queue emptied.
QString takeOpenSslError(const char *fallback)
{
    unsigned long last = 0;
    while (unsigned long e = ERR_get_error())
        last = e;
    if (last == 0)
        return QString::fromLatin1(fallback);
    const char *reason = ERR_reason_error_string(last);
    return reason ? QString::fromLatin1(reason) : QString::fromLatin1(fallback);
}

X509 *selfSigned(EVP_PKEY *key)
{
    X509 *cert = X509_new();
    if (!cert)
        return nullptr;
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -24 * 3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 10L * 365 * 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME *name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>("Vexmira"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    if (X509_sign(cert, key, EVP_sha256()) <= 0) {
        X509_free(cert);
        return nullptr;
    }
    return cert;
}

void makeIdentity(EVP_PKEY *key, std::shared_ptr<EVP_PKEY> &keyOut, std::shared_ptr<X509> &certOut)
{
    keyOut.reset(key, EVP_PKEY_free);
    X509 *cert = selfSigned(key);
    if (!cert)
        throw Error(QStringLiteral("Cannot make a certificate: %1").arg(takeOpenSslError("unknown")));
    certOut.reset(cert, X509_free);
}

int verifyPeer(X509_STORE_CTX *store, void *arg)
{
    const auto *check = static_cast<const TlsChannel::PeerCheck *>(arg);
    X509 *cert = X509_STORE_CTX_get0_cert(store);
    EVP_PKEY *key = cert ? X509_get0_pubkey(cert) : nullptr;
    if (!key)
        return 0;
    if (!*check)
        return 1;
    unsigned char *der = nullptr;
    const int length = i2d_PUBKEY(key, &der);
    if (length <= 0)
        return 0;
    const bool trusted = (*check)(QByteArray(reinterpret_cast<const char *>(der), length));
    OPENSSL_free(der);
    if (!trusted)
        X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
    return trusted ? 1 : 0;
}

// OpenSSL reads the socket's bytes through this, straight from the socket's buffer. With
// nothing there it asks to be called again, also once the peer has closed: the channel
// learns of the end from the socket, as a peer may close without close_notify.
int socketRead(BIO *bio, char *out, size_t length, size_t *readBytes)
{
    BIO_clear_retry_flags(bio);
    auto *socket = static_cast<QTcpSocket *>(BIO_get_data(bio));
    const qint64 n = socket ? socket->read(out, qint64(std::min<size_t>(length, 1 << 30))) : -1;
    if (n > 0) {
        *readBytes = size_t(n);
        return 1;
    }
    BIO_set_retry_read(bio);
    return 0;
}

long socketControl(BIO *, int command, long, void *)
{
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

BIO_METHOD *socketReadMethod()
{
    static BIO_METHOD *method = [] {
        BIO_METHOD *m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "qt socket reader");
        BIO_meth_set_read_ex(m, socketRead);
        BIO_meth_set_ctrl(m, socketControl);
        return m;
    }();
    return method;
}

// OpenSSL's records are appended to the channel's output buffer, which keeps its capacity
// between flushes (a memory BIO clears its whole buffer at each reset, and grows it a third at
// a time).
int bufferWrite(BIO *bio, const char *data, size_t length, size_t *written)
{
    static_cast<QByteArray *>(BIO_get_data(bio))->append(data, qsizetype(length));
    *written = length;
    return 1;
}

BIO_METHOD *bufferWriteMethod()
{
    static BIO_METHOD *method = [] {
        BIO_METHOD *m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "record buffer");
        BIO_meth_set_write_ex(m, bufferWrite);
        BIO_meth_set_ctrl(m, socketControl);
        return m;
    }();
    return method;
}

} // namespace

TlsIdentity TlsIdentity::fromPkcs8(const QByteArray &pkcs8)
{
    const auto *p = reinterpret_cast<const unsigned char *>(pkcs8.constData());
    EVP_PKEY *key = d2i_AutoPrivateKey(nullptr, &p, long(pkcs8.size()));
    if (!key || !EVP_PKEY_is_a(key, "RSA")) {
        EVP_PKEY_free(key);
        ERR_clear_error();
        throw Error(QStringLiteral("Invalid RSA private key"));
    }
    TlsIdentity identity;
    makeIdentity(key, identity._key, identity._certificate);
    return identity;
}

TlsIdentity TlsIdentity::generateEc()
{
    EVP_PKEY *key = EVP_EC_gen("P-256");
    if (!key)
        throw Error(QStringLiteral("Cannot make a key: %1").arg(takeOpenSslError("unknown")));
    TlsIdentity identity;
    makeIdentity(key, identity._key, identity._certificate);
    return identity;
}

TlsChannel::TlsChannel(QTcpSocket *socket, Role role, TlsIdentity identity, PeerCheck check)
    : _socket(socket), _role(role), _identity(std::move(identity)), _check(std::move(check))
{
    _socket->setParent(this);
    // Each write hands whole records to the kernel at once: a short one (an OKAY, the last
    // record of a packet) must not wait for the peer's acknowledgement of the one before.
    _socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    const QPointer<TlsChannel> self = this;
    connect(_socket, &QTcpSocket::readyRead, this, [self] {
        if (self)
            self->_readable.wakeAll();
    });
    connect(_socket, &QTcpSocket::bytesWritten, this, [self] {
        if (self)
            self->_writable.wakeAll();
    });
    auto gone = [self] {
        if (self)
            self->_readable.wakeAll();
        if (self)
            self->_writable.wakeAll();
    };
    connect(_socket, &QTcpSocket::disconnected, this, gone);
    connect(_socket, &QTcpSocket::errorOccurred, this, gone);

    _ctx = SSL_CTX_new(role == Role::Client ? TLS_client_method() : TLS_server_method());
    if (!_ctx)
        throw Error(QStringLiteral("Cannot start TLS: %1").arg(takeOpenSslError("unknown")));
    SSL_CTX_set_min_proto_version(_ctx, TLS1_3_VERSION);
    // AES-128-GCM first (a client's order is the one a server follows): TLS 1.3's mandatory
    // suite, and with AES instructions the cheapest per byte.
    SSL_CTX_set_ciphersuites(_ctx, "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256");
    // OpenSSL takes what the socket holds in large reads (up to ReadAheadBytes), not a
    // record's header and then its body: half as many reads of the socket's buffer at least.
    SSL_CTX_set_read_ahead(_ctx, 1);
    SSL_CTX_set_default_read_buffer_len(_ctx, ReadAheadBytes);
    SSL_CTX_use_certificate(_ctx, _identity.certificate());
    SSL_CTX_use_PrivateKey(_ctx, _identity.key());
    if (role == Role::Server) {
        SSL_CTX_set_verify(_ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
        SSL_CTX_set_cert_verify_callback(_ctx, verifyPeer, &_check);
        SSL_CTX_set_num_tickets(_ctx, 0);
    } else {
        // Phones present self-signed certificates no host can check; the pairing code (for
        // pairing) and the phone's check of the host's key (for connections) carry the trust.
        SSL_CTX_set_verify(_ctx, SSL_VERIFY_NONE, nullptr);
    }
    _ssl = SSL_new(_ctx);
    if (!_ssl)
        throw Error(QStringLiteral("Cannot start TLS: %1").arg(takeOpenSslError("unknown")));
    BIO *in = BIO_new(socketReadMethod());
    BIO_set_data(in, _socket.data());
    BIO_set_init(in, 1);
    BIO *out = BIO_new(bufferWriteMethod());
    BIO_set_data(out, &_out);
    BIO_set_init(out, 1);
    SSL_set_bio(_ssl, in, out);
    if (role == Role::Client)
        SSL_set_connect_state(_ssl);
    else
        SSL_set_accept_state(_ssl);
}

TlsChannel::~TlsChannel()
{
    _scope.end();
    if (_socket) {
        _socket->disconnect(this);
        _socket->setParent(nullptr);
        if (_socket->state() == QAbstractSocket::ClosingState) {
            // What close() wrote (a last record, close_notify) still goes out: deleting the
            // socket now would drop it.
            QTcpSocket *socket = _socket;
            connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
            QTimer::singleShot(5000, socket, &QObject::deleteLater);
        } else {
            _socket->deleteLater();
        }
    }
    _ended = true;
    _readable.wakeAll();
    _writable.wakeAll();
    SSL_free(_ssl);
    SSL_CTX_free(_ctx);
}

QString TlsChannel::peerAddress() const
{
    return _socket ? QStringLiteral("%1:%2").arg(_socket->peerAddress().toString()).arg(_socket->peerPort())
                   : QString();
}

void TlsChannel::flushOutput()
{
    // The records go out at once as far as the kernel takes them (no wait for the event loop).
    if (_out.isEmpty())
        return;
    if (_socket && _socket->state() == QAbstractSocket::ConnectedState)
        writeThrough(_socket, _out);
    _out.resize(0);
}

qint64 TlsChannel::decrypt(char *into, qint64 max)
{
    if (!_handshakeDone || !_failure.isEmpty() || _ended || max <= 0)
        return 0;
    size_t n = 0;
    const int r = SSL_read_ex(_ssl, into, size_t(max), &n);
    if (r == 1) {
        _receivedAny = true;
        return qint64(n);
    }
    const int e = SSL_get_error(_ssl, r);
    if (e == SSL_ERROR_ZERO_RETURN)
        _ended = true;
    else if (e != SSL_ERROR_WANT_READ)
        _failure = takeOpenSslError("connection broken");
    return 0;
}

void TlsChannel::pump(qint64 wanted)
{
    // Decrypts no more than is asked for: the rest stays in OpenSSL, from where a payload is
    // decrypted straight into its own buffer (readExactly).
    if (_plainPos > 0 && _plainPos >= _plain.size() / 2) {
        _plain.remove(0, _plainPos);
        _plainPos = 0;
    }
    bool drained = false; // OpenSSL can make nothing more of what it holds
    while (bytesAvailable() < wanted) {
        const qint64 before = _plain.size();
        const qint64 room = std::max<qint64>(wanted - bytesAvailable(), 0);
        _plain.resize(before + room);
        const qint64 n = decrypt(_plain.data() + before, room);
        _plain.resize(before + n);
        if (n == 0) {
            drained = true;
            break;
        }
    }
    flushOutput();
    // With the socket gone, what OpenSSL still holds is whole records read ahead (not drained
    // yet: the stream goes on) or part of one that never ends (drained: the stream has ended).
    if (drained && _socket && _socket->state() != QAbstractSocket::ConnectedState && _socket->bytesAvailable() == 0)
        _ended = true;
}

void TlsChannel::checkEnd(bool nothingYet) const
{
    if (!_failure.isEmpty()) {
        if (nothingYet)
            throw Error(QStringLiteral("TLS refused: %1").arg(_failure), ErrorKind::TlsRefused);
        throw Error(QStringLiteral("TLS failed: %1").arg(_failure), ErrorKind::DeviceGone);
    }
    if ((_ended || _closed) && nothingYet && !_closed)
        throw Error(QStringLiteral("TLS refused: connection closed"), ErrorKind::TlsRefused);
}

QCoro::Task<void> TlsChannel::handshake(int timeoutMs)
{
    const auto self = _scope.ref(this);
    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    // The wake comes from the event loop: the handshake may end under it, and the timer
    // with it, which must not happen inside the timer's own event.
    connect(&timer, &QTimer::timeout, this, [&timedOut, this] {
        timedOut = true;
        // Dropped with the channel when it goes first.
        QMetaObject::invokeMethod(this, [this] { _readable.wakeAll(); }, Qt::QueuedConnection);
    });
    timer.start(timeoutMs);
    for (;;) {
        const int r = SSL_do_handshake(_ssl);
        flushOutput();
        if (r == 1)
            break;
        const int e = SSL_get_error(_ssl, r);
        if (e != SSL_ERROR_WANT_READ)
            throw Error(QStringLiteral("TLS handshake failed: %1").arg(takeOpenSslError("refused")),
                        ErrorKind::NetworkError);
        if (_socket && _socket->bytesAvailable() > 0)
            continue;
        if (_ended || _closed || !_socket || _socket->state() != QAbstractSocket::ConnectedState)
            throw Error(QStringLiteral("TLS handshake failed: connection closed"), ErrorKind::NetworkError);
        if (timedOut)
            throw Error(QStringLiteral("TLS handshake failed: timed out"), ErrorKind::TimedOut);
        co_await _readable.wait();
        if (!self)
            throw Error(QStringLiteral("TLS handshake failed: cancelled"), ErrorKind::Cancelled);
    }
    _handshakeDone = true;
}

QCoro::Task<bool> TlsChannel::waitForBytes(qint64 count)
{
    const auto self = _scope.ref(this);
    for (;;) {
        pump(count);
        if (bytesAvailable() >= count)
            co_return true;
        checkEnd(_role == Role::Client && !_receivedAny && bytesAvailable() == 0);
        if (_ended || _closed)
            co_return false;
        co_await _readable.wait();
        if (!self)
            co_return false;
    }
}

QCoro::Task<std::optional<QByteArray>> TlsChannel::readExactly(qint64 count)
{
    const auto self = _scope.ref(this);
    QByteArray out = read(count);
    if (out.size() == count)
        co_return out;
    qint64 have = out.size();
    out.resize(count);
    for (;;) {
        while (have < count) {
            const qint64 n = decrypt(out.data() + have, count - have);
            if (n == 0)
                break;
            have += n;
        }
        flushOutput();
        if (have == count)
            co_return out;
        checkEnd(false);
        if (_ended || _closed || !_socket
            || (_socket->state() != QAbstractSocket::ConnectedState && _socket->bytesAvailable() == 0))
            co_return std::nullopt;
        co_await _readable.wait();
        if (!self)
            co_return std::nullopt;
    }
}

QByteArray TlsChannel::read(qint64 count)
{
    count = std::min(count, bytesAvailable());
    if (_plainPos == 0 && count == _plain.size())
        return std::exchange(_plain, QByteArray());
    QByteArray out = _plain.mid(_plainPos, count);
    _plainPos += count;
    if (_plainPos == _plain.size()) {
        _plain.clear();
        _plainPos = 0;
    }
    return out;
}

void TlsChannel::write(QByteArrayView data, QByteArrayView more)
{
    if (_closed || !_handshakeDone)
        return;
    for (const QByteArrayView part : {data, more}) {
        size_t written = 0;
        if (!part.isEmpty() && SSL_write_ex(_ssl, part.data(), size_t(part.size()), &written) != 1) {
            _failure = takeOpenSslError("write failed");
            break;
        }
    }
    flushOutput();
}

QCoro::Task<void> TlsChannel::waitWritten()
{
    if (_ended || _closed || !_socket || _socket->state() != QAbstractSocket::ConnectedState)
        co_return;
    co_await _writable.wait();
}

QByteArray TlsChannel::exportKeyingMaterial(const QByteArray &label, int length) const
{
    if (!_handshakeDone)
        return {};
    QByteArray out(length, Qt::Uninitialized);
    if (SSL_export_keying_material(_ssl, reinterpret_cast<unsigned char *>(out.data()), size_t(length),
                                   label.constData(), size_t(label.size()), nullptr, 0, 0) != 1) {
        ERR_clear_error();
        return {};
    }
    return out;
}

void TlsChannel::close()
{
    if (_closed)
        return;
    _closed = true;
    if (_handshakeDone && _failure.isEmpty()) {
        SSL_shutdown(_ssl);
        flushOutput();
    }
    ERR_clear_error();
    // The socket may say it is disconnected at once, which wakes the waiters: one may end its
    // coroutine and this channel with it.
    const QPointer<TlsChannel> self(this);
    if (_socket)
        _socket->disconnectFromHost();
    if (self)
        finish();
}

void TlsChannel::finish()
{
    // A waiter that wakes may end its coroutine and this channel with it.
    const QPointer<TlsChannel> self(this);
    Q_EMIT ended();
    if (self)
        _readable.wakeAll();
    if (self)
        _writable.wakeAll();
}

} // namespace vexmira::adb
