#pragma once

#include <chrono>

namespace vexmira::session {

// How a phone lost in the middle of a session is won back: at most `maxAttempts` attempts
// per round. A USB phone is tried when it is listed again; a network device, which has no
// plug notification, is tried again after a pause that grows by `backOff` with each attempt
// made (2 s, 4 s, ...). A round starts when the phone is lost and when the user asks for one.
struct ReconnectPolicy {
    int maxAttempts = 3;
    std::chrono::milliseconds backOff{2000};

    // Whether a round that has made `attemptsMade` attempts must give up.
    bool exhausted(int attemptsMade) const { return attemptsMade >= maxAttempts; }
    // The pause before a network device's next attempt, after `attemptsMade` attempts.
    std::chrono::milliseconds delayAfter(int attemptsMade) const { return backOff * attemptsMade; }
};

} // namespace vexmira::session
