#include "control/hover_helper.h"

namespace vexmira::control {

QList<TouchMessage> HoverHelper::process(const TouchMessage &message)
{
    QList<TouchMessage> out;
    if (_lastHoverMessage && _lastHoverMessage->pointerId != message.pointerId) {
        TouchMessage up = *_lastHoverMessage;
        up.action = MotionAction::Up;
        out.append(up);
        _lastHoverMessage.reset();
    }
    if (message.action == MotionAction::HoverMove)
        _lastHoverMessage = message;
    out.append(message);
    return out;
}

} // namespace vexmira::control
