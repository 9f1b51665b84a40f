/*
 * Makes three C++ item and model classes available to QML that imports Vexmira 1.0, so that the
 * view's QML can create them as elements.
 */
#include "ui/device/register_device_qml_types.h"

#include "ui/device/device_toolbar.h"
#include "ui/device/file_transfer_queue.h"
#include "ui/device/stats_overlay.h"

#include <QtQml/qqml.h>

namespace vexmira::ui {

void registerDeviceQmlTypes()
{
    qmlRegisterType<DeviceToolbar>("Vexmira", 1, 0, "DeviceToolbar");
    qmlRegisterType<FileTransferQueue>("Vexmira", 1, 0, "FileTransferQueue");
    qmlRegisterType<StatsOverlay>("Vexmira", 1, 0, "StatsOverlay");
}

} // namespace vexmira::ui
