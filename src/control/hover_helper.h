#pragma once

#include "control/control_types.h"

#include <QList>

#include <optional>

namespace vexmira::control {

// Ends a hovering pointer when another pointer takes over, so the phone never sees a pen hover
// that is left open while a finger touches. One per session start; main thread.
class HoverHelper {
public:
    // Returns the touch messages to send for `message`, in order: the held hover message turned
    // into Up when `message` has another pointer id, then `message` itself. A HoverMove is held
    // as the last hover message; nothing else clears a held one.
    QList<TouchMessage> process(const TouchMessage &message);

    const std::optional<TouchMessage> &lastHoverMessage() const { return _lastHoverMessage; }

private:
    std::optional<TouchMessage> _lastHoverMessage;
};

} // namespace vexmira::control
