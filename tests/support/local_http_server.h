#pragma once
// A small HTTP server on 127.0.0.1 for tests of downloads: it answers every GET with one
// configured response, which can be slow, cut short, stalled or wrong, and keeps the request
// lines it saw. It runs on the test's event loop.

#include <QHostAddress>
#include <QPointer>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <memory>

namespace vexmira::test {

class LocalHttpServer {
public:
    struct Response {
        QByteArray body;
        int status = 200;
        bool announceLength = true;  // Content-Length; without it the close ends the body
        qint64 sendBytes = -1;       // how much of the body goes out; -1: all of it
        bool stallAfter = false;     // then keep the connection open and silent until resume(),
                                     // else close it
        int chunkBytes = 0;          // > 0: send in pieces of this size...
        std::chrono::milliseconds chunkInterval{0}; // ...this far apart
    };

    LocalHttpServer() { _server.listen(QHostAddress::LocalHost, 0); }
    ~LocalHttpServer() { _server.close(); }

    bool isListening() const { return _server.isListening(); }
    QUrl url(const QString &path = QStringLiteral("/scrcpy-server")) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(_server.serverPort()).arg(path));
    }
    void setResponse(Response response) { *_response = std::move(response); }
    // "GET /path" for each request so far.
    const QStringList &requests() const { return *_requests; }
    // Sends the rest of the body on every stalled connection and closes them.
    void resume()
    {
        for (QTcpSocket *socket : _server.findChildren<QTcpSocket *>()) {
            const QByteArray rest = socket->property("rest").toByteArray();
            if (!socket->property("stalled").toBool())
                continue;
            socket->setProperty("stalled", false);
            socket->write(rest);
            socket->disconnectFromHost();
        }
    }

private:
    void serve(QTcpSocket *socket)
    {
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        auto request = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
            *request += socket->readAll();
            const qsizetype end = request->indexOf("\r\n\r\n");
            if (end < 0 || socket->property("answered").toBool())
                return;
            socket->setProperty("answered", true);
            const QList<QByteArray> words = request->left(request->indexOf("\r\n")).split(' ');
            _requests->append(QString::fromLatin1(words.value(0) + ' ' + words.value(1)));
            answer(socket, *_response);
        });
    }

    static void answer(QTcpSocket *socket, const Response &r)
    {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status)
                          + (r.status == 200 ? " OK" : " Not Found") + "\r\nConnection: close\r\n"
                          + "Content-Type: application/octet-stream\r\n";
        if (r.announceLength)
            head += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\n";
        socket->write(head + "\r\n");
        const QByteArray body = r.sendBytes >= 0 ? r.body.left(r.sendBytes) : r.body;
        auto finish = [socket, stall = r.stallAfter, rest = r.body.mid(body.size())] {
            if (!stall) {
                socket->disconnectFromHost();
                return;
            }
            socket->setProperty("stalled", true);
            socket->setProperty("rest", rest);
        };
        if (r.chunkBytes <= 0) {
            socket->write(body);
            finish();
            return;
        }
        auto *timer = new QTimer(socket);
        auto sent = std::make_shared<qsizetype>(0);
        QObject::connect(timer, &QTimer::timeout, socket, [=] {
            socket->write(body.mid(*sent, r.chunkBytes));
            *sent += r.chunkBytes;
            if (*sent >= body.size()) {
                timer->stop();
                finish();
            }
        });
        timer->start(r.chunkInterval);
    }

    QTcpServer _server;
    std::shared_ptr<Response> _response = std::make_shared<Response>();
    std::shared_ptr<QStringList> _requests = std::make_shared<QStringList>();
    const QMetaObject::Connection _accept = QObject::connect(
        &_server, &QTcpServer::newConnection, &_server, [this] {
            while (QTcpSocket *socket = _server.nextPendingConnection())
                serve(socket);
        });
};

} // namespace vexmira::test
