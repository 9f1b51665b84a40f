/* What Windows itself sees, for the checks of scripts/test-windows.sh under Wine.
 *
 * win-probe window TITLE   one line of key=value pairs about the top-level window titled TITLE
 *                          (visible, client size, frameless, tool window, taskbar, topmost); of
 *                          several with that title (Qt's hidden helper windows and popup menus
 *                          take it too) the visible one counts, then the largest. Exits 1 when
 *                          there is no such window.
 * win-probe hotkey-free    whether Ctrl+Shift+Q can be registered as a global hotkey now:
 *                          "free=1", or "free=0" while another program holds it. */
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

static const wchar_t *wanted;
static HWND found;

static BOOL CALLBACK consider(HWND window, LPARAM unused)
{
    (void)unused;
    wchar_t title[256];
    if (GetWindowTextW(window, title, 256) <= 0 || wcscmp(title, wanted) != 0)
        return TRUE;
    RECT r, f;
    GetWindowRect(window, &r);
    if (found)
        GetWindowRect(found, &f);
    /* The visible one first, then the largest: a popup menu takes the title too. */
    if (!found || (IsWindowVisible(window) && !IsWindowVisible(found))
        || (IsWindowVisible(window) == IsWindowVisible(found)
            && (r.right - r.left) * (r.bottom - r.top) > (f.right - f.left) * (f.bottom - f.top)))
        found = window;
    return TRUE;
}

int wmain(int argc, wchar_t **argv)
{
    if (argc == 2 && wcscmp(argv[1], L"hotkey-free") == 0) {
        BOOL free = RegisterHotKey(NULL, 1, MOD_CONTROL | MOD_SHIFT | MOD_NOREPEAT, 'Q');
        if (free)
            UnregisterHotKey(NULL, 1);
        printf("free=%d\n", free ? 1 : 0);
        return 0;
    }
    if (argc != 3 || wcscmp(argv[1], L"window") != 0) {
        fprintf(stderr, "usage: win-probe window TITLE | win-probe hotkey-free\n");
        return 2;
    }
    wanted = argv[2];
    EnumWindows(consider, 0);
    HWND window = found;
    if (!window)
        return 1;
    LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
    LONG_PTR exstyle = GetWindowLongPtrW(window, GWL_EXSTYLE);
    RECT client;
    GetClientRect(window, &client);
    /* A taskbar button goes to a visible unowned window unless it is a tool window, and to
     * any window marked WS_EX_APPWINDOW. */
    int taskbar = (exstyle & WS_EX_APPWINDOW)
        || (!(exstyle & WS_EX_TOOLWINDOW) && GetWindow(window, GW_OWNER) == NULL);
    printf("visible=%d size=%ldx%ld frameless=%d toolwindow=%d taskbar=%d topmost=%d"
           " style=%#llx exstyle=%#llx\n",
           IsWindowVisible(window) ? 1 : 0, client.right - client.left, client.bottom - client.top,
           (style & WS_CAPTION) ? 0 : 1, (exstyle & WS_EX_TOOLWINDOW) ? 1 : 0,
           taskbar, (exstyle & WS_EX_TOPMOST) ? 1 : 0, (unsigned long long)style,
           (unsigned long long)exstyle);
    return 0;
}
