#pragma once

#include "core/error.h"
#include "mirror/session_run.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace vexmira::mirror {

class VideoStreamReader;

// A MirrorSession's video: reads the video socket until it ends, shows each packet to the
// session (videoPacketReceived, the size in the stream's configuration) and feeds the decoder,
// waiting while the decoder has no room. A failure is reported through the session (failed),
// with the cause the server's output named. Main thread only.
class VideoPipeline {
public:
    static QCoro::Task<void> run(std::shared_ptr<SessionRun> run, std::shared_ptr<VideoStreamReader> reader);

private:
    // The cause of a video stream that ended (`failure`): the problem the server's output
    // named, once the server ended or ExplainWaitMs passed. std::nullopt when the session
    // ended meanwhile (its end told the cause).
    static QCoro::Task<std::optional<Error>> explainStreamEnd(std::shared_ptr<SessionRun> run, Error failure);
    static constexpr int ExplainWaitMs = 1000;
};

} // namespace vexmira::mirror
