#pragma once

#include "adb/manager/device_manager.h"
#include "adb/manager/phone_entry.h"
#include "core/async/scope.h"
#include "core/error.h"
#include "session/reconnect_policy.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QCoro/QCoroTask>

#include <optional>
#include <vector>

namespace vexmira::mirror {
class MirrorSession;
class ServerClient;
}

namespace vexmira::session {

class FeatureRegistry;

// The life of one phone's session: connect -> mirror -> lost -> reconnect -> restart. One
// per phone; it borrows the device manager and that phone's MirrorSession (both outlive it).
// The interface reads the state from here and turns the news into words; the video
// container only offers itself as the picture's place (MirrorSession::offerContainer).
// See README.md beside this file for the states. Main thread only.
//
// What it does by itself:
// - connects a phone (connectPhone) and, while a container is offered, launches the mirroring
//   session whenever the manager connects a device, and again when the session wants a
//   relaunch (the phone's sound as AAC) or the user asks (restart);
// - after phoneLost(), a reconnect round by its ReconnectPolicy: the next attempt when the
//   lost USB phone is listed again (setListedPhones), or after the policy's pause for a
//   network device, until the attempts are spent (reconnectGaveUp).
class SessionController : public QObject {
    Q_OBJECT
    Q_MOC_INCLUDE("mirror/mirror_session.h")
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(vexmira::mirror::MirrorSession *session READ session CONSTANT)
    // The console text of the last failure (connection, session or reconnection); empty once
    // a phone connects or its picture runs.
    Q_PROPERTY(QString lastError READ lastErrorMessage NOTIFY lastErrorChanged)
    Q_PROPERTY(int reconnectAttempts READ reconnectAttempts NOTIFY reconnectAttemptsChanged)
    Q_PROPERTY(int maxReconnectAttempts READ maxReconnectAttempts CONSTANT)
public:
    enum class State {
        Idle,         // no phone connected, no reconnect round
        Connecting,   // a connection asked for runs
        Connected,    // the phone is connected; no picture (nowhere to show it, or it stopped)
        Starting,     // the mirroring session launches
        Mirroring,    // the picture runs
        Lost,         // the phone went away; a reconnect round waits for its next attempt
        Reconnecting, // an attempt of the round runs
    };
    Q_ENUM(State)

    SessionController(adb::DeviceManager &manager, mirror::MirrorSession &session,
                      ReconnectPolicy policy = {}, QObject *parent = nullptr);
    ~SessionController() override;

    State state() const { return _state; }
    mirror::MirrorSession *session() const;
    adb::DeviceManager &deviceManager() const { return *_manager; }
    const ReconnectPolicy &policy() const { return _policy; }
    const std::optional<Error> &lastError() const { return _lastError; }
    QString lastErrorMessage() const { return _lastError ? _lastError->message() : QString(); }
    int reconnectAttempts() const { return _attempts; }
    int maxReconnectAttempts() const { return _policy.maxAttempts; }
    // The phone the round tries to win back, while a round runs.
    const std::optional<adb::PhoneEntry> &reconnectTarget() const { return _target; }
    // Whether a connection attempt runs (asked for, or the round's).
    bool connecting() const { return _connecting.has_value(); }
    QString connectingSerial() const { return _connecting ? _connecting->serial : QString(); }

    // Connects `phone` through the manager (which ends any earlier connection). Emits
    // connectStarted at once, then exactly one of connected, connectFailed (the failure, its
    // kind kept) or connectReplaced (a newer attempt or disconnectPhone() came first).
    // A success ends the reconnect round. Never fails.
    QCoro::Task<void> connectPhone(adb::PhoneEntry phone);
    // Closes the connected phone, if any; an attempt still running ends as replaced.
    void disconnectPhone();

    // The phones listed now; a lost USB phone found among them gets the round's next attempt
    // (unless an attempt runs).
    void setListedPhones(std::vector<adb::PhoneEntry> phones);
    void reconnectIfListed();
    // The connected phone went away: it is disconnected and a round starts for it (its first
    // attempt at once when it is listed, else when it is).
    void phoneLost(const adb::PhoneEntry &phone);
    // The user asked: a fresh round for the phone of the current round, else the phone lost
    // last, else `fallback`. Nothing without any of them.
    void reconnectNow(const std::optional<adb::PhoneEntry> &fallback = std::nullopt);
    // The phone was removed from the list: a round for it ends.
    void forgetPhone(const QString &serial);

    // Launches the session again in the offered container on the connected phone (a
    // session still holding a server, whose picture stopped, is stopped first), unless one
    // launches. Nothing without a container or a phone.
    Q_INVOKABLE void restart();

    // This controller's session drives `features` (borrowed; it must outlive the
    // controller, or go with it): attached when a launch gets its server client, before any
    // of the client's sockets is read, detached when the session ends; a feature's failure
    // becomes the session's advice. Each controller drives its own registry.
    void driveFeatures(FeatureRegistry &features);

Q_SIGNALS:
    void stateChanged(vexmira::session::SessionController::State state);
    void lastErrorChanged();
    void reconnectAttemptsChanged();

    void connectStarted(const vexmira::adb::PhoneEntry &phone);
    void connected(const vexmira::adb::PhoneEntry &phone);
    void connectFailed(const vexmira::adb::PhoneEntry &phone, const vexmira::Error &error);
    void connectReplaced(const vexmira::adb::PhoneEntry &phone);
    // The round takes attempt `attempt` of `max` for `phone`.
    void reconnecting(const vexmira::adb::PhoneEntry &phone, int attempt, int max);
    // The round spent its attempts without winning `phone` back.
    void reconnectGaveUp(const vexmira::adb::PhoneEntry &phone);

    // A launch has its server client, none of whose sockets has been read yet: the earliest
    // point a feature can attach (a phone's sound may come before its picture).
    void serverClientCreated(vexmira::mirror::ServerClient *client);
    // A launch completed (the session's server client and device are
    // there), and the session ended (what is tied to its client must go now).
    void sessionStarted(vexmira::mirror::MirrorSession *session);
    void sessionEnded();

private:
    void onContainerOffered();
    void reconnectStep();
    void endRound();
    void setAttempts(int attempts);
    void setLastError(std::optional<Error> error);
    void updateState();
    const adb::PhoneEntry *findListed(const QString &serial) const;
    static QCoro::Task<void> startSession(async::Scoped<SessionController> self);
    static QCoro::Task<void> restartSession(async::Scoped<SessionController> self);

    QPointer<adb::DeviceManager> _manager;
    QPointer<mirror::MirrorSession> _session;
    ReconnectPolicy _policy;
    State _state = State::Idle;
    std::optional<Error> _lastError;
    std::vector<adb::PhoneEntry> _listed;
    // The phone being connected, while an attempt runs.
    std::optional<adb::PhoneEntry> _connecting;
    // Counts connection attempts and the disconnections that end one: an attempt that finds
    // a newer count has been replaced.
    quint64 _attempt = 0;
    // The round: the phone to win back, the attempts made, the pause before the next one.
    std::optional<adb::PhoneEntry> _target;
    int _attempts = 0;
    QTimer _retryTimer;
    // The last phone lost, for a round the user asks for once the attempts are spent.
    std::optional<adb::PhoneEntry> _lostPhone;
    async::Scope _scope; // the session's starts and restarts, the round's attempts
};

} // namespace vexmira::session
