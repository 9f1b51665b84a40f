#pragma once

#include "mirror/session_run.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace vexmira::mirror {

class AudioStreamReader;

// A MirrorSession's sound: reads the audio socket until it ends, the codec header, the set-up
// (audioConfigured), the packets (audioPacketReceived). A failure is reported (audioFailed) and
// the socket drained; the video is not touched. Main thread only.
class AudioPipeline {
public:
    static QCoro::Task<void> run(std::shared_ptr<SessionRun> run, std::shared_ptr<AudioStreamReader> reader);
    // The phone said it has no Opus encoder: the audio error that goes with it is not told,
    // the relaunch asking for AAC follows (relaunchWanted).
    static bool fallingBackToAac(const SessionRun &run);

private:
    static QCoro::Task<void> readAudio(std::shared_ptr<SessionRun> run, std::shared_ptr<AudioStreamReader> reader);
};

} // namespace vexmira::mirror
