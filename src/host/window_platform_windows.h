#pragma once

#include "host/window_platform.h"

namespace vexmira::host {

// Windows: a window with the tool-window extended style (and without the app-window one) has
// no taskbar button and no entry in Alt+Tab. Qt's Qt::Tool flag would set it too, but also
// changes how the window activates, so only the style is changed. A shown window's button
// follows the change once the frame is refreshed.
class WindowPlatformWindows final : public WindowPlatform {
public:
    void setSkipTaskbar(QWindow *window, bool skip) override;
};

} // namespace vexmira::host
