#pragma once

namespace vexmira::ui {

// Registers the device view's C++ types (DeviceToolbar) into the URI "Vexmira" 1.0. The QML
// of the view is at qrc:/vexmira/device/DeviceView.qml. Call once, before loading QML.
void registerDeviceQmlTypes();

} // namespace vexmira::ui
