#pragma once

#include "core/async/scope.h"
#include "core/error.h"

#include <QString>

#include <optional>

namespace vexmira::mirror {

class MirrorSession;

// One launch of a MirrorSession and what follows it until dispose(), held by the coroutines
// it starts (the launch, the pipelines, the watchers) instead of the session itself, which
// run in its scope; see src/core/async/README.md. dispose() (also run by the destructor) ends
// the scope synchronously; `session` may be used only while ended() is false. Main thread only.
struct SessionRun {
    async::Scope scope;
    MirrorSession *session = nullptr;
    bool ended() const { return scope.isEnded(); }
    bool pipelineStopped = false; // the decoder failed: packets are drained, not decoded
    bool audio = false;           // this launch asked for sound
    bool aac = false;             // ... as AAC, the phone having no Opus encoder
    QString serial;               // the phone's
    bool timedOut = false;        // the launch ran out of time; the server was stopped
    // A sound failure while the launch still waits for the picture: reported once the
    // session runs (running clears the notices of the launch).
    std::optional<Error> audioFailure;
};

} // namespace vexmira::mirror
