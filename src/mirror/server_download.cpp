/*
 * Downloads one file over HTTP into memory, with a size limit and a limit on silence. The request
 * starts in the constructor; the reply's signals then fill _body, restart the stall timer and emit
 * progress. Every early end records its cause in _failure, and the end of the transfer sets
 * _ended, which result() awaits. result() then lets outcome() turn the recorded cause, the reply's
 * error and the sizes into either an exception or the finished body.
 */
#include "mirror/server_download.h"

#include "core/error.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace vexmira::mirror {

namespace {
// One redirect more makes Qt end the reply with an error, which outcome() reports like other
// network errors.
constexpr int MaxRedirects = 10;
} // namespace

ServerDownload::ServerDownload(QNetworkAccessManager &network, const QUrl &url, Limits limits,
                               QObject *parent)
    : QObject(parent), _url(url), _limits(limits), _stall(std::make_unique<QTimer>())
{
    QNetworkRequest request(url);
    // Follows redirects to the same or a safer scheme, but not from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(MaxRedirects);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Vexmira"));
    _reply = network.get(request);
    connect(_reply, &QNetworkReply::readyRead, this, &ServerDownload::onReadyRead);
    // Captures a copy of _ended, which shares its state with the member that result() awaits.
    connect(_reply, &QNetworkReply::finished, this, [ended = _ended] { ended.set(); });
    // The length as soon as the headers give it (Qt reports downloadProgress at most every
    // 100 ms); a compressed body's length says nothing about the file's.
    connect(_reply, &QNetworkReply::metaDataChanged, this, [this] {
        const QByteArray encoding = _reply->rawHeader("Content-Encoding");
        const QVariant length = _reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && (encoding.isEmpty() || encoding == "identity"))
            onLength(length.toLongLong());
    });
    connect(_reply, &QNetworkReply::downloadProgress, this, [this](qint64, qint64 total) {
        onLength(total);
    });
    _stall->setSingleShot(true);
    _stall->setInterval(_limits.stallTimeout);
    connect(_stall.get(), &QTimer::timeout, this, [this] { abortWith(Failure::Stalled); });
    // Runs from the start, so a server that accepts the connection but sends no headers also
    // counts as stalled.
    _stall->start();
}

ServerDownload::~ServerDownload()
{
    abandon();
}

// Ends the transfer at once, for an owner that is going away; the destructor uses it too. Unlike
// cancel(), it drops the reply, so nothing later may depend on it.
void ServerDownload::abandon()
{
    _stall->stop();
    if (_reply && !_reply->isFinished()) {
        // abort() emits signals before it returns; blocking them keeps the handlers of this object
        // from running in the middle of the clean-up.
        _reply->blockSignals(true);
        _reply->abort();
        _reply->deleteLater();
    }
    if (_ended.isDone())
        return;
    // A cause recorded earlier, such as a stall, is kept.
    if (_failure == Failure::None)
        _failure = Failure::Cancelled;
    // The network, and with it the reply, may go with the owner right after this call.
    _reply = nullptr;
    // Deferred, so that a waiter in result() does not resume inside the caller's clean-up. With
    // this object as context, the timer is dropped if the object is destroyed first.
    QTimer::singleShot(0, this, [ended = _ended] { ended.set(); });
}

void ServerDownload::onReadyRead()
{
    _body += _reply->readAll();
    _stall->start();
    // Checked after appending: with a limit of 1000, a body of 900 that grows by 200 is stopped at
    // 1100, while exactly 1000 is accepted.
    if (_body.size() > _limits.maxSize) {
        abortWith(Failure::TooLarge);
        return;
    }
    Q_EMIT progress(_body.size(), _total);
}

void ServerDownload::onLength(qint64 total)
{
    // Restarted even when the length is unknown or unchanged, since any report shows that the
    // transfer is alive.
    _stall->start();
    if (total < 0 || total == _total)
        return;
    _total = total;
    // An announced length over the limit ends the transfer without waiting for the body.
    if (_total > _limits.maxSize) {
        abortWith(Failure::TooLarge);
        return;
    }
    Q_EMIT progress(_body.size(), _total);
}

// The first cause wins, and a finished reply is left as it is.
void ServerDownload::abortWith(Failure failure)
{
    if (_failure != Failure::None || !_reply || _reply->isFinished())
        return;
    // Must come before abort(), which emits finished() at once and so can let result() read
    // _failure.
    _failure = failure;
    _stall->stop();
    _reply->abort();
}

void ServerDownload::cancel()
{
    // Later, so that the caller (a button's handler) is not in the middle of the failure path
    // that the abort resumes.
    QTimer::singleShot(0, this, [this] { abortWith(Failure::Cancelled); });
}

QCoro::Task<QByteArray> ServerDownload::result()
{
    co_await _ended;
    _stall->stop();
    // Bytes that arrived after the last readyRead are still in the reply; outcome() checks the
    // size again with them included.
    if (_failure == Failure::None && _reply)
        _body += _reply->readAll();
    // The deletion waits for the event loop, so outcome() can still read the reply's error and
    // status below.
    if (_reply)
        _reply->deleteLater();
    if (std::optional<Error> failure = outcome())
        throw *failure;
    co_return _body;
}

std::optional<Error> ServerDownload::outcome() const
{
    // Leaves any user name and password in the URL out of the messages.
    const QString address = _url.toDisplayString(QUrl::RemoveUserInfo);
    const QString manualStep = QStringLiteral(
        ". Where the network does not allow it, fetch the file elsewhere and start with "
        "--server-file PATH");
    auto failed = [&](const QString &what) {
        return Error(what + manualStep, ErrorKind::ServerDownloadFailed);
    };
    switch (_failure) {
    case Failure::Cancelled:
        return Error(QStringLiteral("the server download from %1 was cancelled").arg(address),
                     ErrorKind::Cancelled);
    case Failure::Stalled:
        // The timeout is counted in milliseconds: 2500 is shown as 2.5 s.
        return failed(QStringLiteral("the server download from %1 stalled: nothing arrived for %2 s")
                          .arg(address)
                          .arg(_limits.stallTimeout.count() / 1000.0));
    // Shares the message after the switch with a body found too large only at the end.
    case Failure::TooLarge:
        break;
    case Failure::None:
        // A body cut short of its announced length is told as such, whatever the transport
        // made of the early close.
        if (_total >= 0 && _body.size() < _total && _body.size() > 0)
            return failed(QStringLiteral("the server download from %1 ended after %2 of %3 bytes")
                              .arg(address)
                              .arg(_body.size())
                              .arg(_total));
        // An empty body gets here even when a length was announced, so the message gives the
        // transport's reason instead of a byte count.
        if (!_reply || _reply->error() != QNetworkReply::NoError)
            return failed(QStringLiteral("cannot download the server from %1: %2").arg(address, describeError()));
        if (_body.size() <= _limits.maxSize)
            return std::nullopt;
        break;
    }
    return Error(QStringLiteral("the server file from %1 fails the size check: more than %2 bytes")
                     .arg(address)
                     .arg(_limits.maxSize),
                 ErrorKind::ServerChecksumMismatch);
}

// An HTTP error status such as "HTTP 404 Not Found" is preferred to Qt's own text. Without a
// response, or when the transfer broke after a status below 400, Qt's text is used.
QString ServerDownload::describeError() const
{
    if (!_reply)
        return QStringLiteral("the transfer was dropped");
    const QVariant status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() >= 400)
        return QStringLiteral("HTTP %1 %2")
            .arg(status.toInt())
            .arg(_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
    return _reply->errorString();
}

} // namespace vexmira::mirror
