#include "control/session_input.h"

#include "control/adb_stream_control_socket.h"
#include "control/control_channel.h"
#include "control/hover_helper.h"
#include "control/control_log.h"
#include "control/keyboard_injector.h"
#include "mirror/mirror_session.h"
#include "mirror/server_client.h"

namespace vexmira::control {

SessionInput::SessionInput(mirror::MirrorSession &session, QObject *parent) : QObject(parent), _session(session)
{
}

SessionInput::~SessionInput()
{
    _scope.end();
    drop();
}

void SessionInput::attach(const mirror::SessionContext &context)
{
    drop();
    mirror::ServerClient *client = context.client;
    if (!client || !client->controlStream())
        return;
    auto socket = std::make_shared<AdbStreamControlSocket>(client->controlStream());
    _controller = std::make_unique<ControlChannel>(std::move(socket));
    _controller->startReader();
    _hoverHelper = std::make_unique<HoverHelper>();
    _keyboard = std::make_unique<KeyboardInjector>(_controller.get());
    Q_EMIT inputObjectsChanged();
    if (!context.device.expired())
        _scope.spawn(readAndroidSdk(_scope.ref(this), context.device), "android sdk");
}

void SessionInput::detach()
{
    drop();
}

QCoro::Task<void> SessionInput::readAndroidSdk(async::Scoped<SessionInput> self, std::weak_ptr<adb::AdbDevice> device)
{
    QString answer;
    try {
        std::shared_ptr<adb::AdbDevice> owned = device.lock();
        if (!owned)
            co_return;
        answer = co_await owned->createSocketAndWait(QStringLiteral("shell:getprop ro.build.version.sdk"));
    } catch (const std::exception &e) {
        qCWarning(lcControl).noquote() << QStringLiteral("Android version unknown:") << errorText(e);
        co_return;
    }
    bool ok = false;
    const int sdk = answer.trimmed().toInt(&ok);
    if (self && ok && sdk > 0 && self->_controller)
        self->_androidSdk = sdk;
}

void SessionInput::advise(const Error &advice)
{
    _session.advise(advice);
}

void SessionInput::drop()
{
    if (!_controller && !_keyboard && !_hoverHelper)
        return;
    if (_keyboard)
        _keyboard->dispose();
    _keyboard.reset();
    _hoverHelper.reset();
    if (_controller)
        _controller->dispose();
    _controller.reset();
    _androidSdk = 0;
    Q_EMIT inputObjectsChanged();
}

bool SessionInput::hasServerClient() const
{
    return _session.hasServerClient();
}

bool SessionInput::hasCanvas() const
{
    return _session.canvasObject() != nullptr;
}

bool SessionInput::isRunning() const
{
    return _session.running();
}

QRectF SessionInput::canvasRect() const
{
    return _session.canvasRect();
}

QPointF SessionInput::clientPositionToDevicePosition(QPointF client) const
{
    return _session.clientPositionToDevicePosition(client.x(), client.y());
}

QSize SessionInput::videoSize() const
{
    return {_session.width(), _session.height()};
}

QObject *SessionInput::controllerObject() const
{
    return _controller.get();
}

} // namespace vexmira::control
