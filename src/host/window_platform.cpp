#include "host/window_platform.h"
#include "host/window_platform_generic.h"
#include "host/window_platform_x11.h"

#include <QGuiApplication>

namespace vexmira::host {

std::unique_ptr<WindowPlatform> WindowPlatform::create()
{
#if defined(VEXMIRA_HAVE_X11)
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        return std::make_unique<WindowPlatformX11>();
#endif
    return std::make_unique<WindowPlatformGeneric>();
}

} // namespace vexmira::host
