#pragma once

#ifndef Q_MOC_RUN // moc parses as C++17 and cannot read <coroutine>
#include "core/async/one_shot.h"
#endif
#include "core/error.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace vexmira::mirror {

// One transfer of the server file into memory over any scheme Qt Network speaks (HTTPS for
// the official address). It reports progress, gives up when no byte arrives for the stall
// timeout, refuses a body over the size ceiling as soon as it is announced or exceeded, and
// can be cancelled. Redirects are followed unless they lead to a less safe scheme. Main
// thread only.
class ServerDownload : public QObject {
    Q_OBJECT
public:
    struct Limits {
        qint64 maxSize = 0;                         // bytes; more is refused
        std::chrono::milliseconds stallTimeout{0};  // without a byte this long, it fails
    };

    // Starts fetching `url` on `network`, which must outlive the transfer.
    ServerDownload(QNetworkAccessManager &network, const QUrl &url, Limits limits,
                   QObject *parent = nullptr);
    // Abandons a transfer still running (see abandon()).
    ~ServerDownload() override;

    // Completes with the whole body. Fails with ServerDownloadFailed (network or HTTP error,
    // stalled, cut short of the announced length; the message names the address and the
    // cause), ServerChecksumMismatch (over the size ceiling), or Cancelled. Await it once.
    QCoro::Task<QByteArray> result();
    // Ends the transfer; result() fails with Cancelled. Harmless once it has ended.
    void cancel();
    // Stops the transfer for an owner going away while result() is awaited: result() then
    // fails with Cancelled, from the event loop (never inside this call), so the awaiting
    // coroutine unwinds after its owner has gone and must check for that first.
    void abandon();

    qint64 bytesReceived() const { return _body.size(); }
    // The announced length, or -1 when the server announced none.
    qint64 bytesTotal() const { return _total; }

Q_SIGNALS:
    // Bytes arrived (or the length became known).
    void progress(qint64 received, qint64 total);

private:
    enum class Failure { None, Stalled, TooLarge, Cancelled };
    void onReadyRead();
    void onLength(qint64 total);
    void abortWith(Failure failure);
    // The failure the ended transfer gives, or nothing when the body is whole.
    std::optional<Error> outcome() const;
    QString describeError() const;

    QUrl _url;
    Limits _limits;
    QPointer<QNetworkReply> _reply;
    std::unique_ptr<QTimer> _stall;
    QByteArray _body;
    qint64 _total = -1;
    Failure _failure = Failure::None;
    async::OneShot<> _ended; // the reply finished, or the transfer was abandoned
};

} // namespace vexmira::mirror
