#include "session/session_controller.h"

#include "adb/manager/device_manager.h"
#include "mirror/mirror_session.h"
#include "session/mirror_session_hook.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSession, "vexmira.session")

namespace vexmira::session {

SessionController::SessionController(adb::DeviceManager &manager, mirror::MirrorSession &session,
                                     ReconnectPolicy policy, QObject *parent)
    : QObject(parent), _manager(&manager), _session(&session), _policy(policy)
{
    _retryTimer.setSingleShot(true);
    connect(&_retryTimer, &QTimer::timeout, this, &SessionController::reconnectStep);
    // The phone came back (or another one was connected): mirroring resumes by itself.
    connect(&manager, &adb::DeviceManager::deviceChanged, this, [this] {
        updateState();
        restart();
    });
    connect(&session, &mirror::MirrorSession::containerOffered, this, &SessionController::onContainerOffered);
    // A phone without an Opus encoder is relaunched at once with AAC for its sound.
    connect(&session, &mirror::MirrorSession::relaunchWanted, this, &SessionController::restart);
    connect(&session, &mirror::MirrorSession::runningChanged, this, [this](bool running) {
        if (running)
            setLastError(std::nullopt);
        updateState();
    });
    connect(&session, &mirror::MirrorSession::serverClientChanged, this, [this] {
        updateState();
        if (mirror::ServerClient *client = _session ? _session->scrcpy() : nullptr)
            Q_EMIT serverClientCreated(client);
    });
    connect(&session, &mirror::MirrorSession::failed, this, [this](const Error &error) {
        setLastError(error);
        updateState();
    });
    connect(&session, &mirror::MirrorSession::started, this, [this] { Q_EMIT sessionStarted(_session); });
    connect(&session, &mirror::MirrorSession::stopped, this, &SessionController::sessionEnded);
}

SessionController::~SessionController()
{
    _scope.end();
}

void SessionController::driveFeatures(FeatureRegistry &features)
{
    if (_session)
        followSession(*_session, features);
}

mirror::MirrorSession *SessionController::session() const
{
    return _session;
}

QCoro::Task<void> SessionController::connectPhone(adb::PhoneEntry phone)
{
    if (!_manager)
        co_return;
    const auto self = _scope.ref(this);
    const quint64 attempt = ++_attempt;
    _connecting = phone;
    updateState();
    Q_EMIT connectStarted(phone);
    std::optional<Error> failure;
    try {
        co_await _manager->connect(phone);
    } catch (const std::exception &e) {
        failure = asError(e);
    }
    if (!self)
        co_return;
    if (attempt != _attempt) {
        // A newer attempt, or a disconnection, owns the state now.
        qCInfo(lcSession).noquote() << "Connection attempt replaced:" << phone.serial;
        Q_EMIT connectReplaced(phone);
        co_return;
    }
    _connecting.reset();
    if (!failure) {
        endRound();
        setLastError(std::nullopt);
        updateState();
        Q_EMIT connected(phone);
        co_return;
    }
    setLastError(failure);
    updateState();
    Q_EMIT connectFailed(phone, *failure);
    // A network device has no plug notification to wait for: the next attempt comes after a
    // pause, while attempts remain.
    if (self && _target && _target->serial == phone.serial && phone.isNetwork()) {
        if (!_policy.exhausted(_attempts))
            _retryTimer.start(_policy.delayAfter(_attempts));
        else
            reconnectStep();
    }
}

void SessionController::disconnectPhone()
{
    ++_attempt; // an attempt still running ends with the disconnection
    _connecting.reset();
    if (_manager)
        _manager->disconnect();
    updateState();
}

void SessionController::setListedPhones(std::vector<adb::PhoneEntry> phones)
{
    _listed = std::move(phones);
}

void SessionController::reconnectIfListed()
{
    // A network device's next attempt comes from the timer instead.
    if (_target && !_target->isNetwork() && !connecting() && findListed(_target->serial))
        reconnectStep();
}

void SessionController::phoneLost(const adb::PhoneEntry &phone)
{
    qCInfo(lcSession).noquote() << "Phone lost:" << phone.describe();
    // The round first, so that the state goes straight to Lost.
    _target = phone;
    _lostPhone = phone;
    disconnectPhone();
    reconnectStep();
}

void SessionController::reconnectNow(const std::optional<adb::PhoneEntry> &fallback)
{
    const std::optional<adb::PhoneEntry> target = _target ? _target : _lostPhone ? _lostPhone : fallback;
    if (!target)
        return;
    // The user asked: a fresh round of attempts.
    _target = target;
    setAttempts(0);
    reconnectStep();
}

void SessionController::forgetPhone(const QString &serial)
{
    if (_target && _target->serial == serial) {
        endRound();
        updateState();
    }
}

void SessionController::reconnectStep()
{
    if (!_target)
        return;
    if (_policy.exhausted(_attempts)) {
        qCWarning(lcSession) << "Max auto-reconnect attempts reached";
        const adb::PhoneEntry phone = *_target;
        _retryTimer.stop();
        _target.reset();
        setLastError(Error(QStringLiteral("Reconnecting %1 failed after %2 attempts")
                               .arg(phone.serial)
                               .arg(_policy.maxAttempts),
                           ErrorKind::DeviceGone));
        updateState();
        Q_EMIT reconnectGaveUp(phone);
        return;
    }
    qCInfo(lcSession).noquote()
        << QStringLiteral("Attempting auto-reconnect (%1/%2)").arg(_attempts + 1).arg(_policy.maxAttempts);
    setAttempts(_attempts + 1);
    updateState();
    Q_EMIT reconnecting(*_target, _attempts, _policy.maxAttempts);
    // The list's entry, not the lost one: a replugged phone is a new USB device object.
    const adb::PhoneEntry *phone = _target ? findListed(_target->serial) : nullptr;
    if (phone && !(connecting() && _connecting->serial == phone->serial))
        _scope.spawn(connectPhone(*phone), "reconnect");
}

void SessionController::endRound()
{
    _retryTimer.stop();
    _target.reset();
    setAttempts(0);
}

void SessionController::onContainerOffered()
{
    if (!_manager || !_session || !_session->offeredContainer() || !_manager->device())
        return;
    // A session that runs already keeps running and shows its picture there.
    _session->setRendererContainer(_session->offeredContainer());
    _scope.spawn(startSession(_scope.ref(this)), "session start");
    updateState();
}

void SessionController::restart()
{
    if (!_manager || !_session || !_session->offeredContainer() || _session->launching())
        return;
    if (_manager->device()) {
        _scope.spawn(restartSession(_scope.ref(this)), "session restart");
        updateState();
    }
}

QCoro::Task<void> SessionController::restartSession(async::Scoped<SessionController> self)
{
    QPointer<mirror::MirrorSession> session = self->_session;
    // A session whose picture stopped (its decoder failed) still holds its server.
    if (session->hasServerClient())
        co_await session->stop();
    if (!self || !session || !self->_manager || !self->_manager->device() || !session->offeredContainer()
        || session->launching() || session->hasServerClient())
        co_return;
    session->setRendererContainer(session->offeredContainer());
    co_await startSession(self);
}

QCoro::Task<void> SessionController::startSession(async::Scoped<SessionController> self)
{
    QPointer<mirror::MirrorSession> session = self->_session;
    adb::AdbDevice *device = self->_manager ? self->_manager->device() : nullptr;
    try {
        co_await session->start(device);
    } catch (const std::exception &e) {
        qCWarning(lcSession).noquote() << errorText(e);
    }
    if (self)
        self->updateState();
}

void SessionController::setAttempts(int attempts)
{
    if (_attempts == attempts)
        return;
    _attempts = attempts;
    Q_EMIT reconnectAttemptsChanged();
}

void SessionController::setLastError(std::optional<Error> error)
{
    if (!error && !_lastError)
        return;
    _lastError = std::move(error);
    Q_EMIT lastErrorChanged();
}

void SessionController::updateState()
{
    State state = State::Idle;
    if (_connecting)
        state = _target ? State::Reconnecting : State::Connecting;
    else if (_manager && _manager->device())
        state = !_session                ? State::Connected
              : _session->running()      ? State::Mirroring
              : _session->launching()    ? State::Starting
                                         : State::Connected;
    else if (_target)
        state = State::Lost;
    if (_state == state)
        return;
    _state = state;
    qCInfo(lcSession) << "Session state:" << state;
    Q_EMIT stateChanged(state);
}

const adb::PhoneEntry *SessionController::findListed(const QString &serial) const
{
    for (const adb::PhoneEntry &phone : _listed)
        if (phone.serial == serial)
            return &phone;
    return nullptr;
}

} // namespace vexmira::session
