#include "host/window_platform.h"
#include "host/window_platform_generic.h"
#if defined(VEXMIRA_HAVE_X11)
#include "host/window_platform_x11.h"
#endif
#if defined(_WIN32)
#include "host/window_platform_windows.h"
#endif

#include <QGuiApplication>

namespace vexmira::host {

std::unique_ptr<WindowPlatform> WindowPlatform::create()
{
#if defined(VEXMIRA_HAVE_X11)
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        return std::make_unique<WindowPlatformX11>();
#endif
#if defined(_WIN32)
    if (QGuiApplication::platformName() == QLatin1String("windows"))
        return std::make_unique<WindowPlatformWindows>();
#endif
    return std::make_unique<WindowPlatformGeneric>();
}

} // namespace vexmira::host
