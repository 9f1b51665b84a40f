#pragma once

#include "mirror/server_client.h"
#include "mirror/session_run.h"

#include <QPointer>
#include <QCoro/QCoroTask>

#include <memory>

namespace vexmira::adb {
class AdbDevice;
}

namespace vexmira::mirror {

// A MirrorSession's launch: the server file pushed, the server started with the session's
// settings, its output followed, the video's header awaited within the time limit, then the
// pipelines started and the server's end watched. Each coroutine holds the launch's run and
// touches the session only while the run has not ended. Main thread only.
class SessionLaunch {
public:
    // See MirrorSession::start: the client, or nullptr when the launch failed (the session is
    // then disposed and `failed` emitted) or the run ended meanwhile.
    static QCoro::Task<ServerClient *> launch(std::shared_ptr<SessionRun> run,
                                             std::shared_ptr<adb::AdbDevice> device);

private:
    // Finds the server file (ServerFileResolver, which may download it) and copies it to the
    // phone. A failure is logged as "推送服务器失败:" and passed on with its kind; the launch
    // stops there rather than start whatever file the phone has at that path.
    static QCoro::Task<void> pushServer(std::shared_ptr<SessionRun> run,
                                        std::shared_ptr<adb::AdbDevice> device);
    // Logs each line of the server's output and advises on the problems it names (once per
    // problem and launch).
    static QCoro::Task<void> logOutput(std::shared_ptr<SessionRun> run, std::shared_ptr<ServerOutput> output);
    static QCoro::Task<void> watchServerEnd(std::shared_ptr<SessionRun> run, QPointer<ServerClient> client);
};

} // namespace vexmira::mirror
