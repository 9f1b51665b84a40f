/*
 * Adds or removes the skip-taskbar atom in a window's _NET_WM_STATE list, over Qt's own xcb
 * connection. For a visible window a client message goes to the root window first; a hidden one
 * gets only the property change. Both paths end in the same read, edit and replace of the list, so
 * the states Qt or others put there are carried over.
 */
#include "host/window_platform_x11.h"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstring>
#include <vector>

namespace vexmira::host {

namespace {

xcb_atom_t internAtom(xcb_connection_t *c, const char *name)
{
    // The 0 asks the server to create a missing atom, so XCB_ATOM_NONE from here means that the
    // request failed.
    auto cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(c, cookie, nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    // xcb allocates replies with malloc and leaves them to the caller, so the atom is copied out
    // first.
    free(reply);
    return atom;
}

std::vector<xcb_atom_t> readStates(xcb_connection_t *c, xcb_window_t w, xcb_atom_t property)
{
    std::vector<xcb_atom_t> states;
    auto cookie = xcb_get_property(c, 0, w, property, XCB_ATOM_ATOM, 0, 1024);
    xcb_get_property_reply_t *reply = xcb_get_property_reply(c, cookie, nullptr);
    if (!reply)
        return states;
    // A window without the property answers with format 0 and no type, which leaves the list
    // empty.
    if (reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
        const auto *data = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply));
        // The length is in bytes: 12 bytes make 3 atoms.
        states.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    free(reply);
    return states;
}

void writeUnmapped(xcb_connection_t *c, xcb_window_t w, xcb_atom_t stateAtom, xcb_atom_t skip,
                   bool on)
{
    std::vector<xcb_atom_t> states = readStates(c, w, stateAtom);
    // Erasing before the append keeps a repeated call from listing the atom twice.
    std::erase(states, skip);
    if (on)
        states.push_back(skip);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, stateAtom, XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(states.size()), states.data());
}

void askWindowManager(xcb_connection_t *c, xcb_window_t w, xcb_atom_t stateAtom,
                      xcb_atom_t skip, bool on)
{
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = w;
    event.type = stateAtom;
    event.data.data32[0] = on ? 1 : 0; // _NET_WM_STATE_ADD / _REMOVE
    event.data.data32[1] = skip;
    event.data.data32[3] = 1; // source: a normal application
    // Window managers select these two masks on the root window, which is how the message reaches
    // them.
    xcb_send_event(c, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&event));
    // Without a window manager nobody answers the message; keep the property right anyway.
    writeUnmapped(c, w, stateAtom, skip, on);
}

} // namespace

void WindowPlatformX11::setSkipTaskbar(QWindow *window, bool skip)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !window)
        return;
    xcb_connection_t *c = x11->connection();
    // Makes the native window if there is none yet, so that there is an id to set the property on.
    window->create();
    const auto w = static_cast<xcb_window_t>(window->winId());
    const xcb_atom_t stateAtom = internAtom(c, "_NET_WM_STATE");
    const xcb_atom_t skipAtom = internAtom(c, "_NET_WM_STATE_SKIP_TASKBAR");
    if (stateAtom == XCB_ATOM_NONE || skipAtom == XCB_ATOM_NONE)
        return;
    if (window->isVisible())
        askWindowManager(c, w, stateAtom, skipAtom, skip);
    else
        writeUnmapped(c, w, stateAtom, skipAtom, skip);
    // xcb only buffers requests; without this they could sit unsent.
    xcb_flush(c);
}

} // namespace vexmira::host
