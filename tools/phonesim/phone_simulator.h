#pragma once
// A simulated Android phone: an ADB daemon with a shell, file sync and reverse tunnels,
// an emulated mirroring server, and a display that reacts to input.

#include "core/async/scope.h"
#include "service_router.h"
#include "simulator_options.h"

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QCoro/QCoroTask>

#include <memory>
#include <vector>

namespace vexmira::adb {
class AdbLink;
struct AdbPacket;
}

namespace vexmira::phonesim {

class DaemonConnection;
class EventLog;
class PhoneScreen;
class TrustedKeys;
class VirtualFs;
class WirelessDebugging;

// Serves any number of ADB connections at once, each on its own packet link: in-process
// (a loopback pair), or TCP connections accepted by listenTcp(). All of them share one
// phone: its files, its display, its clipboard. Main thread only.
class PhoneSimulator : public QObject, public ServiceRouter {
    Q_OBJECT
public:
    // The phone's answer to a push while the refuse-push fault is on.
    static const QString PushRefusal;
    // The last line a server prints before it exits under the server-exit fault.
    static const QString ServerExitLine;

    // What a running mirroring server does to its video socket on request.
    enum class VideoFault {
        Cut,     // the socket closes in the middle of the stream (the server then ends)
        Corrupt, // a configuration packet no decoder accepts
    };

    explicit PhoneSimulator(SimulatorOptions options, QObject *parent = nullptr);
    ~PhoneSimulator() override;

    // Runs the daemon on `link` (the phone's end) until the link ends.
    void serve(std::shared_ptr<adb::AdbLink> link);
    // Turns on wireless debugging: a pairing port and a TLS port on `address`, each on a
    // free port; `code` empty: six random digits. Null when a port cannot be bound.
    WirelessDebugging *startWirelessDebugging(const QHostAddress &address, QString code);
    WirelessDebugging *wirelessDebugging() const { return _wireless; }
    // Accepts TCP connections. Returns false when the address cannot be bound. Port 0
    // picks a free port; tcpAddress() tells which.
    bool listenTcp(const QHostAddress &address, quint16 port);
    // "HOST:PORT" of the TCP listener, or empty.
    QString tcpAddress() const;

    const SimulatorOptions &options() const { return _options; }
    // From now on `pm install` fails with this reason; empty: it succeeds again.
    void setInstallFailure(const QString &reason) { _options.faults.installFailure = reason; }
    VirtualFs &files() { return *_files; }
    PhoneScreen &screen() { return *_screen; }
    // Every service request and control message; see event_log.h.
    EventLog &events() { return *_events; }
    int connectionCount() const { return int(_connections.size()); }

    // Something on the phone copied `text`: running servers send a Clipboard message.
    void setClipboard(const QString &text);
    // A key press as `input keyevent` makes it.
    void pressKey(int keyCode, bool longPress);

    // The phone goes away: every connection ends at once, as when the daemon is killed.
    void dropConnections();
    // The phone's user revokes every computer's authorisation: the keys are forgotten and
    // every connection ends, so the next one asks the user again.
    void revokeKeys();
    // Drops every connection and refuses new ones for `ms`, then listens again on the same
    // TCP address (the phone was unplugged and came back).
    void goOffline(int ms);
    // Every running mirroring server applies `fault` to its video socket.
    void injectVideoFault(VideoFault fault) { Q_EMIT videoFaultRequested(fault); }

    StreamHandler route(DaemonConnection &connection, const QString &service) override;

Q_SIGNALS:
    void connectionStarted();
    void connectionEnded();
    void videoFaultRequested(vexmira::phonesim::PhoneSimulator::VideoFault fault);

private:
    void serveConnection(std::shared_ptr<adb::AdbLink> link, const adb::AdbPacket *hostConnect);
    std::shared_ptr<DaemonConnection> connectionFor(DaemonConnection &connection) const;
    QCoro::Task<void> runShell(std::shared_ptr<DaemonConnection> connection,
                               std::shared_ptr<class DaemonStream> stream, QString command,
                               bool shellProtocol);

    SimulatorOptions _options;
    std::unique_ptr<VirtualFs> _files;
    PhoneScreen *_screen;
    EventLog *_events;
    std::unique_ptr<TrustedKeys> _keys;
    WirelessDebugging *_wireless = nullptr;
    QTcpServer _server;
    QHostAddress _listenAddress;
    quint16 _listenPort = 0;
    std::vector<std::shared_ptr<DaemonConnection>> _connections;
    async::Scope _scope; // the services started for the host's streams
};

} // namespace vexmira::phonesim
