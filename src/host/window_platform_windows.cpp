#include "host/window_platform_windows.h"

#include <QWindow>

#include <windows.h>

namespace vexmira::host {

void WindowPlatformWindows::setSkipTaskbar(QWindow *window, bool skip)
{
    if (!window)
        return;
    const auto hwnd = reinterpret_cast<HWND>(window->winId());
    if (!hwnd)
        return;
    const LONG_PTR style = ::GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
    const LONG_PTR wanted = skip ? ((style | WS_EX_TOOLWINDOW) & ~LONG_PTR(WS_EX_APPWINDOW))
                                 : ((style & ~LONG_PTR(WS_EX_TOOLWINDOW)) | WS_EX_APPWINDOW);
    if (wanted == style)
        return;
    ::SetWindowLongPtrW(hwnd, GWL_EXSTYLE, wanted);
    if (::IsWindowVisible(hwnd)) {
        // The taskbar reads the style when a window is shown: hide and show it again, in place.
        ::ShowWindow(hwnd, SW_HIDE);
        ::SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                       SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
        ::ShowWindow(hwnd, SW_SHOWNA);
    }
}

} // namespace vexmira::host
