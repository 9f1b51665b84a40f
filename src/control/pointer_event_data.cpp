#include "control/pointer_event_data.h"

#include "control/control_types.h"

namespace vexmira::control {

PointerEventData PointerEventData::mouse(QPointF clientPosition, Qt::MouseButton changed,
                                         Qt::MouseButtons held)
{
    PointerEventData e;
    e.pointerType = Type::Mouse;
    e.clientPosition = clientPosition;
    e.button = buttonIndex(changed);
    e.buttons = buttonBits(held);
    e.pressure = e.buttons != 0 ? 0.5 : 0;
    return e;
}

PointerEventData PointerEventData::point(Type type, int64_t pointerId, QPointF clientPosition,
                                         double pressure, Qt::MouseButton changed,
                                         Qt::MouseButtons held)
{
    PointerEventData e;
    e.pointerType = type;
    e.pointerId = pointerId;
    e.clientPosition = clientPosition;
    e.button = buttonIndex(changed);
    e.buttons = buttonBits(held);
    if (pressure < 0)
        e.pressure = e.buttons != 0 ? 0.5 : 0;
    else
        e.pressure = std::min(pressure, 1.0);
    return e;
}

int PointerEventData::buttonIndex(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton: return 0;
    case Qt::MiddleButton: return 1;
    case Qt::RightButton: return 2;
    case Qt::BackButton: return 3;
    case Qt::ForwardButton: return 4;
    default: return -1;
    }
}

uint32_t PointerEventData::buttonBits(Qt::MouseButtons buttons)
{
    uint32_t bits = 0;
    if (buttons & Qt::LeftButton)
        bits |= MotionButton::Primary;
    if (buttons & Qt::RightButton)
        bits |= MotionButton::Secondary;
    if (buttons & Qt::MiddleButton)
        bits |= MotionButton::Tertiary;
    if (buttons & Qt::BackButton)
        bits |= MotionButton::Back;
    if (buttons & Qt::ForwardButton)
        bits |= MotionButton::Forward;
    return bits;
}

uint32_t PointerEventData::actionButtonFor(int button)
{
    switch (button) {
    case 0: return MotionButton::Primary;
    case 1: return MotionButton::Tertiary;
    case 2: return MotionButton::Secondary;
    case 3: return MotionButton::Back;
    case 4: return MotionButton::Forward;
    default: return 0;
    }
}

} // namespace vexmira::control
