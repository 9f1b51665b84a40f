#pragma once
// A second X client for tests: sends what a window manager or another program would.

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstring>

namespace vexmira::test {

class X11TestClient {
public:
    // `display` is a name such as ":12"; null means $DISPLAY.
    explicit X11TestClient(const char *display = nullptr) : _c(xcb_connect(display, nullptr)) {}
    ~X11TestClient() { xcb_disconnect(_c); }
    X11TestClient(const X11TestClient &) = delete;
    X11TestClient &operator=(const X11TestClient &) = delete;

    bool ok() const { return !xcb_connection_has_error(_c); }
    xcb_window_t root() const { return xcb_setup_roots_iterator(xcb_get_setup(_c)).data->root; }

    xcb_atom_t atom(const char *name)
    {
        auto *r = xcb_intern_atom_reply(_c, xcb_intern_atom(_c, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(r);
        return a;
    }

    // What a window manager sends for Alt+F4 or its close button.
    void sendDeleteWindow(xcb_window_t w)
    {
        xcb_client_message_event_t e{};
        e.response_type = XCB_CLIENT_MESSAGE;
        e.format = 32;
        e.window = w;
        e.type = atom("WM_PROTOCOLS");
        e.data.data32[0] = atom("WM_DELETE_WINDOW");
        e.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(_c, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&e));
        xcb_flush(_c);
    }

    // The names of the atoms in the window's _NET_WM_STATE.
    QStringList netWmState(xcb_window_t w)
    {
        QStringList names;
        auto *r = xcb_get_property_reply(
            _c, xcb_get_property(_c, 0, w, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 64), nullptr);
        if (!r)
            return names;
        const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(r));
        for (int i = 0; i < xcb_get_property_value_length(r) / 4; ++i) {
            auto *n = xcb_get_atom_name_reply(_c, xcb_get_atom_name(_c, atoms[i]), nullptr);
            if (n) {
                names << QString::fromLatin1(xcb_get_atom_name_name(n), xcb_get_atom_name_name_length(n));
                free(n);
            }
        }
        free(r);
        return names;
    }

    // Grabs a key on the root window the way another program holding a hotkey would.
    bool grabKey(uint8_t keycode, uint16_t modifiers)
    {
        auto cookie = xcb_grab_key_checked(_c, 1, root(), modifiers, keycode, XCB_GRAB_MODE_ASYNC,
                                           XCB_GRAB_MODE_ASYNC);
        xcb_generic_error_t *error = xcb_request_check(_c, cookie);
        free(error);
        return !error;
    }

    uint8_t keycodeOf(xcb_keysym_t sym)
    {
        xcb_key_symbols_t *syms = xcb_key_symbols_alloc(_c);
        xcb_keycode_t *codes = xcb_key_symbols_get_keycode(syms, sym);
        const uint8_t code = codes ? codes[0] : 0;
        free(codes);
        xcb_key_symbols_free(syms);
        return code;
    }

    // A plain mapped top-level window with the input focus: "another program" in front.
    xcb_window_t showFocusedWindow()
    {
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(_c)).data;
        const xcb_window_t w = xcb_generate_id(_c);
        xcb_create_window(_c, XCB_COPY_FROM_PARENT, w, screen->root, 600, 100, 200, 200, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(_c, w);
        xcb_flush(_c);
        free(xcb_get_input_focus_reply(_c, xcb_get_input_focus(_c), nullptr)); // round trip
        xcb_set_input_focus(_c, XCB_INPUT_FOCUS_POINTER_ROOT, w, XCB_CURRENT_TIME);
        xcb_flush(_c);
        return w;
    }
    xcb_window_t inputFocus()
    {
        auto *r = xcb_get_input_focus_reply(_c, xcb_get_input_focus(_c), nullptr);
        const xcb_window_t w = r ? r->focus : xcb_window_t(XCB_NONE);
        free(r);
        return w;
    }

private:
    xcb_connection_t *_c;
};

} // namespace vexmira::test
