#pragma once

namespace vexmira::control {

// Registers VideoContainer into the QML URI "Vexmira" 1.0. Call once, before loading QML.
void registerQmlTypes();

} // namespace vexmira::control
