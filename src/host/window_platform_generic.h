#pragma once

#include "host/window_platform.h"

namespace vexmira::host {

// Platforms without a separate skip-taskbar hint: Qt's Qt::Tool flag is the closest, but it
// changes how the window stacks and activates, so nothing is done here.
class WindowPlatformGeneric final : public WindowPlatform {
public:
    void setSkipTaskbar(QWindow *, bool) override {}
};

} // namespace vexmira::host
