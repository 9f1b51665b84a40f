#pragma once
// The simulated phone's ADB daemon on one packet link: handshake, authentication, the
// stream table, reverse tunnels and local abstract sockets.

#include "adb/adb_link.h"
#ifndef Q_MOC_RUN // moc cannot parse <coroutine>
#include "core/async/scope.h"
#include "core/async/wait_queue.h"
#endif
#include "service_router.h"
#include "simulator_options.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>

namespace vexmira::phonesim {

class DaemonStream;
class EventLog;
class TrustedKeys;

class DaemonConnection : public QObject {
    Q_OBJECT
public:
    // Serves `link` until it ends. Neither `router`, `keys` nor `events` is owned; they
    // outlive the connection.
    DaemonConnection(std::shared_ptr<adb::AdbLink> link, const SimulatorOptions &options,
                     ServiceRouter *router, TrustedKeys *keys, EventLog *events,
                     QObject *parent = nullptr);
    ~DaemonConnection() override;

    // Starts reading packets. ended() follows when the link ends or fails.
    void start();
    // The same on a TLS link whose host's key the TLS handshake already checked: the
    // host's CNXN came before TLS, and the phone answers it now, inside TLS, with no AUTH.
    void startAfterTls(const adb::AdbPacket &hostConnect);
    // Closes every stream and the link.
    void close();
    // The daemon dies: the link closes with no CLSE for the streams on it.
    void drop() { finish(); }

    bool isConnected() const { return _connected; }
    bool delayedAck() const { return _delayedAck; }
    uint32_t maxPayload() const { return _maxPayload; }
    uint32_t protocolVersion() const { return _protocolVersion; }
    QStringList hostFeatures() const { return _hostFeatures; }
    const SimulatorOptions &options() const { return _options; }

    // Opens a stream towards the host (a reverse-tunnel connection): OPEN with the
    // host-side name. Returns nothing when the host refuses (CLSE) or the link ends.
    QCoro::Task<std::shared_ptr<DaemonStream>> openToHost(QString service);

    // Reverse tunnels: device address ("localabstract:x", "tcp:N") -> host-side name.
    QMap<QString, QString> &reverseTunnels() { return _reverse; }

    // Local abstract sockets that a server listens on ("localabstract:" prefix omitted).
    // An open of "localabstract:NAME" is acknowledged and handed to the listener.
    void listen(const QString &name, StreamHandler handler);
    void unlisten(const QString &name);

    // Called by streams.
    void acknowledgeData(DaemonStream *stream, uint32_t bytes);
    void sendWrite(DaemonStream *stream, QByteArray data);
    void sendClose(DaemonStream *stream);
    void forget(DaemonStream *stream);

Q_SIGNALS:
    void connected();
    void ended();

private:
    struct PendingOpen {
        bool done = false;
        uint32_t remoteId = 0;
        std::optional<uint32_t> window;
        bool accepted = false;
    };

    QCoro::Task<void> readLoop();
    QCoro::Task<void> writeLoop();
    void send(adb::AdbCommand command, uint32_t arg0, uint32_t arg1, QByteArray payload = {});
    void handle(const adb::AdbPacket &packet);
    void handleConnect(const adb::AdbPacket &packet);
    void handleAuth(const adb::AdbPacket &packet);
    void handleOpen(const adb::AdbPacket &packet);
    void handleOkay(const adb::AdbPacket &packet);
    void handleWrite(const adb::AdbPacket &packet);
    void handleClose(const adb::AdbPacket &packet);
    void sendToken();
    void acceptHost();
    void injectFaults();
    void finish();

    std::shared_ptr<adb::AdbLink> _link;
    SimulatorOptions _options;
    ServiceRouter *_router;
    TrustedKeys *_keys;
    EventLog *_events;

    bool _started = false;
    bool _connected = false;
    bool _finished = false;
    bool _authPending = false;   // the simulated user is looking at the prompt
    bool _faultsInjected = false;
    bool _keyCheckedByTls = false;
    QByteArray _token;
    uint32_t _protocolVersion = 0x01000001;
    uint32_t _maxPayload = 4096;
    bool _delayedAck = false;
    QStringList _hostFeatures;
    uint32_t _nextId = 1;
    int _packetsSent = 0;

    QHash<uint32_t, std::shared_ptr<DaemonStream>> _streams;
    QHash<uint32_t, std::shared_ptr<PendingOpen>> _pendingOpens;
    async::WaitQueue _openReplies;
    QMap<QString, QString> _reverse;
    QHash<QString, StreamHandler> _listeners;

    std::deque<adb::AdbPacket> _outbox;
    bool _writing = false;
    async::Scope _scope; // the reader and the writer
};

} // namespace vexmira::phonesim
