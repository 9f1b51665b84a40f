#pragma once

#include "host/window_platform.h"

namespace vexmira::host {

// X11 (EWMH): _NET_WM_STATE_SKIP_TASKBAR in the window's _NET_WM_STATE. On an unmapped window
// the property is written directly (Qt merges it with its own states when it maps the window);
// on a mapped one the window manager is asked with a _NET_WM_STATE client message.
class WindowPlatformX11 final : public WindowPlatform {
public:
    void setSkipTaskbar(QWindow *window, bool skip) override;
};

} // namespace vexmira::host
