#include "host/window_platform.h"
#include "host/window_platform_generic.h"
#if defined(_WIN32)
#include "host/window_platform_windows.h"
#else
#include "host/window_platform_x11.h"
#endif

#include <QGuiApplication>

namespace vexmira::host {

std::unique_ptr<WindowPlatform> WindowPlatform::create()
{
#if defined(_WIN32)
    if (QGuiApplication::platformName() == QLatin1String("windows"))
        return std::make_unique<WindowPlatformWindows>();
#else
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        return std::make_unique<WindowPlatformX11>();
#endif
    return std::make_unique<WindowPlatformGeneric>();
}

} // namespace vexmira::host
