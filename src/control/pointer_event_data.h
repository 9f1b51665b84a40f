#pragma once

#include <QPointF>
#include <Qt>

#include <cstdint>

namespace vexmira::control {

// One desktop pointer event, in the terms the input rules use (those of the W3C pointer
// events: `button` is the index of the button whose state changed, -1 for none; `buttons` the
// bit set of held buttons, whose bits equal MotionButton's). Built from Qt's events by the
// video container; pure data.
struct PointerEventData {
    enum class Type { Mouse, Pen, Touch };

    Type pointerType = Type::Mouse;
    int64_t pointerId = 0;   // pen and touch: the point's own id; unused for the mouse
    QPointF clientPosition;  // client coordinates (see InputSession)
    double pressure = 0;     // 0..1
    int button = -1;
    uint32_t buttons = 0;

    // A mouse event: pressure 0.5 while any button is held after the event, else 0.
    static PointerEventData mouse(QPointF clientPosition, Qt::MouseButton changed,
                                  Qt::MouseButtons held);
    // A pen or touch point with its own id. Devices without pressure sensing report 0.5 while
    // in contact and 0 otherwise (`pressure` < 0 asks for that rule).
    static PointerEventData point(Type type, int64_t pointerId, QPointF clientPosition,
                                  double pressure, Qt::MouseButton changed,
                                  Qt::MouseButtons held);

    // Qt's button as a `button` index: left 0, middle 1, right 2, back 3, forward 4, else -1.
    static int buttonIndex(Qt::MouseButton button);
    // Qt's held buttons as `buttons` bits: left 1, right 2, middle 4, back 8, forward 16.
    static uint32_t buttonBits(Qt::MouseButtons buttons);
    // The MotionButton bit for a `button` index: 0 Primary, 1 Tertiary, 2 Secondary, 3 Back,
    // 4 Forward; 0 for anything else.
    static uint32_t actionButtonFor(int button);
};

} // namespace vexmira::control
