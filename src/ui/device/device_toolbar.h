#pragma once

#include "core/async/scope.h"
#include "mirror/video_layout.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QString>

#include <functional>

namespace vexmira::adb {
class AdbDevice;
}
namespace vexmira::control {
class ControlChannel;
}
namespace vexmira::mirror {
class MirrorSession;
}
namespace vexmira::recording {
class RecordingService;
}

namespace vexmira::ui {

// The logic behind the device view's toolbar: its ten commands, the three navigation keys and
// the toolbar's own beliefs (screen on, notification panel open), which are never read back
// from the phone. The QML NavigationBar shows it. Main thread only; every console line goes
// to "vexmira.device".
//
// Commands that need something absent do nothing: without a control channel the control
// messages, without a device the power key, without a picture the screenshot.
class DeviceToolbar : public QObject {
    Q_OBJECT
    Q_MOC_INCLUDE("adb/adb_device.h")
    Q_MOC_INCLUDE("control/control_channel.h")
    Q_MOC_INCLUDE("mirror/mirror_session.h")
    Q_MOC_INCLUDE("mirror/recording/recording_service.h")
    // The session's control channel, or null.
    Q_PROPERTY(vexmira::control::ControlChannel *controller READ controller WRITE setController
                   NOTIFY controllerChanged)
    // The mirroring session, or null: the screenshot's picture, and the session's
    // isFullScreen kept equal to the toolbar's flag.
    Q_PROPERTY(vexmira::mirror::MirrorSession *session READ session WRITE setSession NOTIFY sessionChanged)
    // The connected device, or null.
    Q_PROPERTY(vexmira::adb::AdbDevice *device READ device WRITE setDevice NOTIFY deviceChanged)
    // The recording service, or null.
    Q_PROPERTY(vexmira::recording::RecordingService *recordingService READ recordingService
                   WRITE setRecordingService NOTIFY recordingChanged)
    Q_PROPERTY(QString deviceName READ deviceName WRITE setDeviceName NOTIFY deviceChanged)
    Q_PROPERTY(bool hasServerClient READ hasServerClient NOTIFY controllerChanged)
    Q_PROPERTY(bool hasDevice READ hasDevice NOTIFY deviceChanged)
    Q_PROPERTY(bool fullScreen READ fullScreen WRITE setFullScreen NOTIFY fullScreenChanged)
    Q_PROPERTY(bool screenOn READ screenOn NOTIFY screenOnChanged)
    Q_PROPERTY(bool panelExpanded READ panelExpanded NOTIFY panelExpandedChanged)
    Q_PROPERTY(bool recording READ recording NOTIFY recordingChanged)
    Q_PROPERTY(QString recordingTime READ recordingTime NOTIFY recordingChanged)
    Q_PROPERTY(QString recordLabel READ recordLabel NOTIFY recordingChanged)
    Q_PROPERTY(bool canRecord READ canRecord NOTIFY recordingChanged)
public:
    // The navigation keys, in toolbar order.
    enum NavigationKey { Back, Home, AppSwitch };
    Q_ENUM(NavigationKey)

    explicit DeviceToolbar(QObject *parent = nullptr);
    ~DeviceToolbar() override;

    control::ControlChannel *controller() const;
    void setController(control::ControlChannel *controller);
    mirror::MirrorSession *session() const;
    void setSession(mirror::MirrorSession *session);
    adb::AdbDevice *device() const;
    void setDevice(adb::AdbDevice *device);
    recording::RecordingService *recordingService() const;
    void setRecordingService(recording::RecordingService *service);
    QString deviceName() const { return _deviceName; }
    void setDeviceName(const QString &name);
    // Gives the current picture at the video's pixel size (null when there is none); by
    // default the session's.
    void setPictureSource(std::function<QImage()> source) { _pictureSource = std::move(source); }

    bool hasServerClient() const { return !_controller.isNull(); }
    bool hasDevice() const { return !_device.isNull(); }
    bool fullScreen() const { return _fullScreen; }
    // The window's real state, set by the view on every change and passed on to the session,
    // which lays the canvas out for it (VideoLayout::placeFullScreen). Escape leaves full
    // screen, since the toolbar is gone then.
    void setFullScreen(bool fullScreen);
    bool screenOn() const { return _screenOn; }
    bool panelExpanded() const { return _panelExpanded; }
    bool recording() const { return _recording; }
    QString recordingTime() const { return _recordingTime; }
    QString recordLabel() const;
    bool canRecord() const;

    // The commands. Each returns at once; what it sends goes out in call order.
    Q_INVOKABLE void takeScreenshot();
    Q_INVOKABLE void toggleRecording();
    Q_INVOKABLE void togglePrivacy();
    Q_INVOKABLE void rotate();
    Q_INVOKABLE void toggleNotificationPanel();
    Q_INVOKABLE void volumeUp();
    Q_INVOKABLE void volumeDown();
    Q_INVOKABLE void power();
    Q_INVOKABLE void restore();
    // A navigation key's mouse button went down / up over it. `button` counts as in the DOM:
    // 0 main, 1 middle, 2 secondary. Returns whether the event was taken (main button with a
    // control channel); only then is a key sent.
    Q_INVOKABLE bool navigationPress(int key, int button);
    Q_INVOKABLE bool navigationRelease(int key, int button);
    // The device view was shown.
    Q_INVOKABLE void viewMounted();

Q_SIGNALS:
    void controllerChanged();
    void sessionChanged();
    void deviceChanged();
    void fullScreenChanged();
    void screenOnChanged();
    void panelExpandedChanged();
    void recordingChanged();
    // Keyboard focus should go back to the video container.
    void focusVideoRequested();
    // The window should leave full screen (restore).
    void leaveFullScreenRequested();
    // A command finished all it sends (for tests and diagnostics).
    void commandFinished(const QString &command);
    void screenshotSaved(const QString &path);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    class Task;
    void readRecordingState();
    void sendKey(int key, bool down);

    QPointer<control::ControlChannel> _controller;
    QPointer<mirror::MirrorSession> _session;
    QPointer<adb::AdbDevice> _device;
    QPointer<recording::RecordingService> _recordingService;
    std::function<QImage()> _pictureSource;
    bool _escapeFilterInstalled = false;
    bool _escapeHeld = false; // an Escape went down while the filter was installed
    QString _deviceName;
    bool _fullScreen = false;
    bool _screenOn = true;
    bool _panelExpanded = false;
    bool _recording = false;
    QString _recordingTime = QStringLiteral("00:00:00");
    async::Scope _scope; // the commands that wait for what they send
};

} // namespace vexmira::ui
