#pragma once

#include "control/input_session.h"
#include "core/async/scope.h"
#include "mirror/session_feature.h"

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
// the keyboard injector (keys and paste) and the hover helper. They belong to one launch: made
// when the feature is attached, disposed and dropped when it is detached (the session's
// dispose), so nothing carries over to the next launch. The feature "input"; features that
// use its channel come after it in the registry. Main thread only.
class SessionInput : public QObject, public InputSession, public mirror::SessionFeature {
    Q_OBJECT
    // The control channel while the session has one, else null (for QML).
    Q_PROPERTY(QObject *controller READ controllerObject NOTIFY inputObjectsChanged)
public:
    // Reads the picture's place and size from `session`, which must outlive it.
    explicit SessionInput(mirror::MirrorSession &session, QObject *parent = nullptr);
    ~SessionInput() override;

    mirror::MirrorSession &session() const { return _session; }

    QString featureName() const override { return QStringLiteral("input"); }
    // Opens the control channel on the client's control socket (none: nothing is made) and
    // reads the phone's Android version.
    void attach(const mirror::SessionContext &context) override;
    void detach() override;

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
