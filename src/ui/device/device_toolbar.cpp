#include "ui/device/device_toolbar.h"

#include "adb/adb_device.h"
#include "control/android_key_code.h"
#include "control/control_channel.h"
#include "core/error.h"
#include "mirror/mirror_session.h"
#include "mirror/recording/recording_service.h"
#include "mirror/video_renderer.h"
#include "ui/models/user_texts.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QCoro/QCoroTask>

#include <algorithm>

// The single definition of the category; the toolbar tasks and the transfer queue declare it, also
// at global scope so that the names link.
Q_LOGGING_CATEGORY(lcDevice, "vexmira.device")

namespace vexmira::ui {

namespace {

using control::ControlChannel;
using control::KeyAction;
using control::AndroidKeyCode;
using control::ScreenPowerMode;

// Runs a message without waiting for it; a failure is dropped, as for the navigation keys.
QCoro::Task<void> detached(QCoro::Task<void> message)
{
    // The caller discards the returned task, so an exception that left this coroutine would reach
    // nobody; it is caught and logged here.
    try {
        // The message is a by-value parameter and so lives in this coroutine's frame until it has
        // finished, although the caller has long returned.
        co_await std::move(message);
    } catch (const std::exception &e) {
        qCDebug(lcDevice) << "Control message failed:" << errorText(e);
    }
}

} // namespace

DeviceToolbar::DeviceToolbar(QObject *parent) : QObject(parent) {}

DeviceToolbar::~DeviceToolbar()
{
    _scope.end();
    if (_escapeFilterInstalled && QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

ControlChannel *DeviceToolbar::controller() const
{
    return _controller.data();
}

mirror::MirrorSession *DeviceToolbar::session() const
{
    return _session.data();
}

adb::AdbDevice *DeviceToolbar::device() const
{
    return _device.data();
}

recording::RecordingService *DeviceToolbar::recordingService() const
{
    return _recordingService.data();
}

void DeviceToolbar::setController(ControlChannel *controller)
{
    if (controller == _controller)
        return;
    _controller = controller;
    Q_EMIT controllerChanged();
}

void DeviceToolbar::setSession(mirror::MirrorSession *session)
{
    if (session == _session)
        return;
    _session = session;
    if (_session)
        _session->setIsFullScreen(_fullScreen);
    Q_EMIT sessionChanged();
}

void DeviceToolbar::setDevice(adb::AdbDevice *device)
{
    if (device == _device)
        return;
    _device = device;
    Q_EMIT deviceChanged();
}

void DeviceToolbar::setDeviceName(const QString &name)
{
    if (name == _deviceName)
        return;
    _deviceName = name;
    Q_EMIT deviceChanged();
}

void DeviceToolbar::setRecordingService(recording::RecordingService *service)
{
    if (service == _recordingService)
        return;
    if (_recordingService)
        disconnect(_recordingService, nullptr, this, nullptr);
    _recordingService = service;
    if (_recordingService)
        connect(_recordingService, &recording::RecordingService::stateChanged, this,
                &DeviceToolbar::readRecordingState);
    readRecordingState();
}

void DeviceToolbar::readRecordingState()
{
    if (_recordingService) {
        _recording = _recordingService->isRecording();
        _recordingTime = _recordingService->currentTime();
    }
    Q_EMIT recordingChanged();
}

QString DeviceToolbar::recordLabel() const
{
    return texts::recordButton(_recording, _recordingTime);
}

bool DeviceToolbar::canRecord() const
{
    return _recordingService && _recordingService->canRecord();
}

void DeviceToolbar::setFullScreen(bool fullScreen)
{
    if (fullScreen == _fullScreen)
        return;
    _fullScreen = fullScreen;
    if (_session)
        _session->setIsFullScreen(fullScreen);
    // Escape leaves full screen. The filter is installed after the video container's, so it
    // sees the key before the container would send it to the phone.
    // The filter stays until the release of an Escape that left full screen, which must not
    // reach the phone either.
    if (QCoreApplication *app = QCoreApplication::instance(); app && fullScreen != _escapeFilterInstalled
                                                              && (fullScreen || !_escapeHeld)) {
        // Coming back to full screen while Escape is still held finds the filter installed and
        // skips this block. Leaving with Escape held skips it too, and eventFilter removes the
        // filter at the release.
        if (fullScreen)
            app->installEventFilter(this);
        else
            app->removeEventFilter(this);
        _escapeFilterInstalled = fullScreen;
    }
    Q_EMIT fullScreenChanged();
}

bool DeviceToolbar::eventFilter(QObject *watched, QEvent *event)
{
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape && (_fullScreen || _escapeHeld)) {
        if (event->type() == QEvent::KeyPress) {
            // Set before the signal is emitted: a directly connected handler may call
            // setFullScreen(false) at once, which would remove the filter and let the release
            // through.
            _escapeHeld = true;
            // Auto-repeated presses are swallowed like the first, but do not ask again to leave.
            if (_fullScreen && !static_cast<QKeyEvent *>(event)->isAutoRepeat())
                Q_EMIT leaveFullScreenRequested();
        } else if (!static_cast<QKeyEvent *>(event)->isAutoRepeat()) {
            // The real release ends the hold. If full screen was left meanwhile, it also does the
            // removal setFullScreen put off; if not, the filter stays for the next Escape.
            _escapeHeld = false;
            if (!_fullScreen && _escapeFilterInstalled) {
                QCoreApplication::instance()->removeEventFilter(this);
                _escapeFilterInstalled = false;
            }
        }
        return true; // the phone gets neither half
    }
    return QObject::eventFilter(watched, event);
}

void DeviceToolbar::viewMounted()
{
    qCInfo(lcDevice) << "加载";
}

void DeviceToolbar::takeScreenshot()
{
    if (!_controller || !_recordingService)
        return; // no running server client: nothing to capture
    QImage picture;
    // An installed picture source takes precedence over the session, even when the picture it
    // returns is null.
    if (_pictureSource)
        picture = _pictureSource();
    else if (_session && _session->hasServerClient())
        picture = _session->currentPicture();
    else
        return;
    // An empty path suppresses screenshotSaved, yet commandFinished still follows; the early
    // returns above emit neither.
    const QString path = _recordingService->takeScreenshot(picture, _deviceName);
    if (!path.isEmpty())
        Q_EMIT screenshotSaved(path);
    Q_EMIT commandFinished(QStringLiteral("screenshot"));
}

void DeviceToolbar::toggleRecording()
{
    Q_EMIT focusVideoRequested();
    if (_recordingService)
        _recordingService->toggleRecording();
    Q_EMIT commandFinished(QStringLiteral("recording"));
}

void DeviceToolbar::rotate()
{
    Q_EMIT focusVideoRequested();
    if (_controller)
        _scope.spawn(detached(_controller->rotateDevice()), "rotate");
    Q_EMIT commandFinished(QStringLiteral("rotate"));
}

bool DeviceToolbar::navigationPress(int key, int button)
{
    if (!_controller || button != 0)
        return false;
    Q_EMIT focusVideoRequested();
    sendKey(key, true);
    return true;
}

bool DeviceToolbar::navigationRelease(int key, int button)
{
    if (!_controller || button != 0)
        return false;
    // Sends the Up half of the key. Focus was already requested by the press, so it is not asked
    // for again.
    sendKey(key, false);
    return true;
}

void DeviceToolbar::sendKey(int key, bool down)
{
    const KeyAction action = down ? KeyAction::Down : KeyAction::Up;
    switch (key) {
    case Back:
        _scope.spawn(detached(_controller->backOrScreenOn(action)), "back key");
        break;
    case Home:
        _scope.spawn(detached(_controller->injectKeyCode(action, AndroidKeyCode::AndroidHome, 0, 0)),
                     "home key");
        break;
    case AppSwitch:
        _scope.spawn(detached(_controller->injectKeyCode(action, AndroidKeyCode::AndroidAppSwitch, 0, 0)),
                     "app switch key");
        break;
    default:
        break;
    }
}

} // namespace vexmira::ui
