#pragma once

#include <QCoro/QCoroTask>

namespace vexmira::adb {

class AdbDevice;

// The `power` group of AdbDevice. Main thread.
class AdbPower {
public:
    explicit AdbPower(AdbDevice &device) : _device(device) {}

    // Runs "input keyevent [--longpress] POWER" on the plain "exec:" service and waits for
    // it to end. Fails with "Socket open failed" when the phone refuses.
    QCoro::Task<void> powerButton(bool longPress = false);

private:
    AdbDevice &_device;
};

} // namespace vexmira::adb
