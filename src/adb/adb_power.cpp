#include "adb/adb_power.h"

#include "adb/adb_device.h"

namespace vexmira::adb {

QCoro::Task<void> AdbPower::powerButton(bool longPress)
{
    QStringList command{QStringLiteral("input"), QStringLiteral("keyevent")};
    if (longPress)
        command << QStringLiteral("--longpress");
    command << QStringLiteral("POWER");
    co_await _device.subprocess().spawnAndWaitLegacy(command);
}

} // namespace vexmira::adb
