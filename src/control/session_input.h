#pragma once

#include "control/input_session.h"
#include "core/async/scope.h"

#include <QObject>
#include <QPointer>
#include <QCoro/QCoroTask>

#include <memory>

namespace vexmira::adb {
class AdbDevice;
}

namespace vexmira::mirror {
class MirrorSession;
class ServerClient;
} // namespace vexmira::mirror

namespace vexmira::control {

// The session's input objects: the control channel on the server client's control socket,
// the keyboard injector and the hover helper. They belong to one session start: made when the
// session reports `started`, disposed and dropped when it reports `stopped` (the session's
// dispose), so nothing carries over to the next start. Attached to the session as its child,
// since the mirroring layer knows nothing of input. Main thread only.
class SessionInput : public QObject, public InputSession {
    Q_OBJECT
    // The control channel while the session has one, else null (for QML).
    Q_PROPERTY(QObject *controller READ controllerObject NOTIFY inputObjectsChanged)
public:
    // The one attached to `session`, made on first use. Null for a null session.
    static SessionInput *of(mirror::MirrorSession *session);

    mirror::MirrorSession &session() const { return _session; }

    bool hasServerClient() const override;
    bool hasCanvas() const override;
    bool isRunning() const override;
    QRectF canvasRect() const override;
    QPointF clientPositionToDevicePosition(QPointF client) const override;
    QSize videoSize() const override;
    ControlChannel *controller() const override { return _controller.get(); }
    HoverHelper *hoverHelper() const override { return _hoverHelper.get(); }
    KeyboardInjector *keyboard() const override { return _keyboard.get(); }
    // Read from the phone once per session start (getprop); 0 until then, or when it failed.
    int androidSdk() const override { return _androidSdk; }
    // Passed on to the session (MirrorSession::advise).
    void advise(const Error &advice) override;

    QObject *controllerObject() const;

Q_SIGNALS:
    void inputObjectsChanged();

private:
    explicit SessionInput(mirror::MirrorSession &session);
    ~SessionInput() override;

    void onStarted(mirror::ServerClient *client);
    void drop();
    static QCoro::Task<void> readAndroidSdk(async::Scoped<SessionInput> self, std::weak_ptr<adb::AdbDevice> device);

    mirror::MirrorSession &_session;
    std::unique_ptr<ControlChannel> _controller;
    std::unique_ptr<HoverHelper> _hoverHelper;
    std::unique_ptr<KeyboardInjector> _keyboard;
    int _androidSdk = 0;
    async::Scope _scope; // the Android version's query
};

} // namespace vexmira::control
