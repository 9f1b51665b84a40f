// The toolbar commands that wait for what they send: they run as coroutines that outlive the
// call, in the toolbar's scope, and check that the toolbar still exists after every wait.
#include "ui/device/device_toolbar.h"

#include "adb/adb_device.h"
#include "control/android_key_code.h"
#include "control/control_channel.h"
#include "core/error.h"
#include "mirror/recording/recording_service.h"

#include <QLoggingCategory>
#include <QCoro/QCoroTask>

Q_DECLARE_LOGGING_CATEGORY(lcDevice)

namespace vexmira::ui {

using control::ControlChannel;
using control::KeyAction;
using control::ScreenPowerMode;

// The commands are static coroutines that take the toolbar and the channel as arguments, so a
// suspended command keeps its own copies of both handles. As a nested class it may write the
// toolbar's private flags directly. The screen and panel flags change only after the send has
// returned without an exception, so a failed send leaves the toolbar's belief as it was.
class DeviceToolbar::Task {
public:
    static QCoro::Task<void> privacy(async::Scoped<DeviceToolbar> self, QPointer<ControlChannel> channel)
    {
        try {
            // The mode comes from the flag: with _screenOn true this sends Off and the flag then
            // becomes false, so the next press sends Normal.
            co_await channel->setScreenPowerMode(self->_screenOn ? ScreenPowerMode::Off
                                                                 : ScreenPowerMode::Normal);
            if (!self)
                co_return;
            self->_screenOn = !self->_screenOn;
            Q_EMIT self->screenOnChanged();
        } catch (const std::exception &e) {
            qCCritical(lcDevice).noquote() << "切换屏幕状态时出错:" << errorText(e);
        }
        // Reached after a failure too, since the catch block ends the exception: commandFinished
        // says that the command is over, not that it worked.
        if (self)
            Q_EMIT self->commandFinished(QStringLiteral("privacy"));
    }

    static QCoro::Task<void> notificationPanel(async::Scoped<DeviceToolbar> self,
                                               QPointer<ControlChannel> channel)
    {
        try {
            // The choice rests on the toolbar's own flag, so a panel opened by hand on the phone
            // still gets an expand here.
            if (self->_panelExpanded)
                co_await channel->collapseNotificationPanel();
            else
                co_await channel->expandNotificationPanel();
            if (!self)
                co_return;
            self->_panelExpanded = !self->_panelExpanded;
            Q_EMIT self->panelExpandedChanged();
        } catch (const std::exception &e) {
            qCCritical(lcDevice).noquote() << "展开/收起通知面板时出错:" << errorText(e);
        }
        if (self)
            Q_EMIT self->commandFinished(QStringLiteral("notificationPanel"));
    }

    static QCoro::Task<void> volume(async::Scoped<DeviceToolbar> self, QPointer<ControlChannel> channel,
                                    uint32_t keyCode)
    {
        try {
            // One press is a Down followed by an Up; the Up goes out only once the Down has been
            // sent without an exception.
            co_await channel->injectKeyCode(KeyAction::Down, keyCode, 0, 0);
            // The channel can be destroyed during the wait. The QPointer then reads null and must
            // not be called through for the Up.
            if (!channel)
                co_return;
            co_await channel->injectKeyCode(KeyAction::Up, keyCode, 0, 0);
        } catch (const std::exception &e) {
            qCDebug(lcDevice) << "Volume key failed:" << errorText(e);
        }
        if (self)
            Q_EMIT self->commandFinished(QStringLiteral("volume"));
    }

    // Holds the device for the command's span (a closed device fails it).
    static QCoro::Task<void> power(async::Scoped<DeviceToolbar> self, std::shared_ptr<adb::AdbDevice> device)
    {
        try {
            co_await device->power().powerButton(false);
        } catch (const std::exception &e) {
            qCDebug(lcDevice) << "Power key failed:" << errorText(e);
        }
        if (self)
            Q_EMIT self->commandFinished(QStringLiteral("power"));
    }

    // Undoes what the toolbar changed, in order; the first failure skips the rest.
    static QCoro::Task<void> restore(async::Scoped<DeviceToolbar> self)
    {
        try {
            // The steps sit in a coroutine of their own, so that an exception from any of them
            // lands in this one catch, and an early return there still comes back to the check of
            // the toolbar below.
            co_await restoreSteps(self);
        } catch (const std::exception &e) {
            qCCritical(lcDevice).noquote() << "还原设备失败:" << errorText(e);
        }
        if (self)
            Q_EMIT self->commandFinished(QStringLiteral("restore"));
    }

private:
    static QCoro::Task<void> restoreSteps(async::Scoped<DeviceToolbar> self)
    {
        // Recording and full screen need no control channel, so both are undone before the channel
        // is looked at and before the first wait.
        if (self->_recording && self->_recordingService) {
            self->_recordingService->stopRecording();
            self->_recording = false;
            Q_EMIT self->recordingChanged();
        }
        if (self->_fullScreen) {
            Q_EMIT self->leaveFullScreenRequested();
            // The signal only asks the window to leave; the flag is set here without waiting for
            // the view to report the change.
            self->setFullScreen(false);
        }
        QPointer<ControlChannel> channel = self->_controller;
        if (!self->_screenOn && channel) {
            co_await channel->setScreenPowerMode(ScreenPowerMode::Normal);
            if (!self)
                co_return;
            self->_screenOn = true;
            Q_EMIT self->screenOnChanged();
        }
        // Read again because the controller may have been replaced or cleared during the wait
        // above, while the local copy would still name the earlier one.
        channel = self->_controller;
        if (self->_panelExpanded && channel) {
            co_await channel->collapseNotificationPanel();
            if (!self)
                co_return;
            self->_panelExpanded = false;
            Q_EMIT self->panelExpandedChanged();
        }
    }
};

void DeviceToolbar::togglePrivacy()
{
    Q_EMIT focusVideoRequested();
    if (_controller)
        _scope.spawn(Task::privacy(_scope.ref(this), _controller), "privacy");
}

void DeviceToolbar::toggleNotificationPanel()
{
    Q_EMIT focusVideoRequested();
    if (_controller)
        _scope.spawn(Task::notificationPanel(_scope.ref(this), _controller), "notification panel");
}

void DeviceToolbar::volumeUp()
{
    Q_EMIT focusVideoRequested();
    if (_controller)
        _scope.spawn(Task::volume(_scope.ref(this), _controller, control::AndroidKeyCode::VolumeUp), "volume up");
}

void DeviceToolbar::volumeDown()
{
    Q_EMIT focusVideoRequested();
    if (_controller)
        _scope.spawn(Task::volume(_scope.ref(this), _controller, control::AndroidKeyCode::VolumeDown),
                     "volume down");
}

void DeviceToolbar::power()
{
    if (!_device)
        return;
    // The lock gives the command shared ownership for its whole run. A device that no shared_ptr
    // owns yields null here, and no key is sent.
    if (std::shared_ptr<adb::AdbDevice> device = _device->weak_from_this().lock())
        _scope.spawn(Task::power(_scope.ref(this), std::move(device)), "power");
}

void DeviceToolbar::restore()
{
    Q_EMIT focusVideoRequested();
    // Spawned without a check for a controller, because the recording and full screen steps work
    // without one.
    _scope.spawn(Task::restore(_scope.ref(this)), "restore");
}

} // namespace vexmira::ui
