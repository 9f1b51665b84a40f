#pragma once

#include "core/error.h"

#include <QPointF>
#include <QRectF>
#include <QSize>

namespace vexmira::control {

class ControlChannel;
class HoverHelper;
class KeyboardInjector;

// What the video container's input rules read from the mirroring session. The program's
// implementation is SessionInput (over MirrorSession); tests use a small fake. Main thread.
//
// "Client" coordinates are those of the window the video container is in: the canvas
// rectangle and the positions of events are given in the same system.
class InputSession {
public:
    virtual ~InputSession() = default;

    // The session has a server client (its control socket is open).
    virtual bool hasServerClient() const = 0;
    // The session has its drawing surface.
    virtual bool hasCanvas() const = 0;
    virtual bool isRunning() const = 0;
    // The canvas's on-screen rectangle, in client coordinates.
    virtual QRectF canvasRect() const = 0;
    // A client position as video pixels: fractions of canvasRect() clamped to [0, 1] times the
    // video size; unrounded.
    virtual QPointF clientPositionToDevicePosition(QPointF client) const = 0;
    // The current video frame size (the session's width and height).
    virtual QSize videoSize() const = 0;

    // The session's input objects; null while the session has none.
    virtual ControlChannel *controller() const = 0;
    virtual HoverHelper *hoverHelper() const = 0;
    virtual KeyboardInjector *keyboard() const = 0;

    // The phone's API level (ro.build.version.sdk); 0 while unknown.
    virtual int androidSdk() const { return 0; }
    // Tells the user something they can act on (a paste the phone cannot take, ...); the
    // session goes on.
    virtual void advise(const Error &advice) { (void)advice; }
};

} // namespace vexmira::control
