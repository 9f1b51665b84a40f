#include "core/termination_signals.h"

#include "core/error.h"

#include <QMetaObject>
#include <QPointer>

#include <atomic>
#include <csignal>
#include <mutex>

#include <windows.h>

namespace vexmira {

namespace {

// The numbers the POSIX build reports, so callers read the same values: Ctrl+C is SIGINT,
// Ctrl+Break, logoff and shutdown are SIGTERM, a closed console is SIGHUP (1, which Windows'
// C library does not name).
constexpr int HangUp = 1;

int signalFor(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
        return SIGINT;
    case CTRL_CLOSE_EVENT:
        return HangUp;
    default:
        return SIGTERM;
    }
}

std::mutex gMutex;
QPointer<TerminationSignals> gReceiver; // guarded by gMutex
std::atomic<bool> gEnded{false};

// Runs on a thread the system starts for the event. The request is handed to the receiver's
// thread; for a closed console, logoff or shutdown (after which the system ends the process
// once this returns) it then waits a little for the program's own exit to finish.
BOOL WINAPI onConsoleEvent(DWORD event)
{
    {
        std::lock_guard lock(gMutex);
        if (!gReceiver)
            return FALSE;
        const int number = signalFor(event);
        QMetaObject::invokeMethod(gReceiver.data(), [receiver = gReceiver, number] {
            if (receiver)
                emit receiver->received(number);
        }, Qt::QueuedConnection);
    }
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        for (int i = 0; i < 45 && !gEnded.load(); ++i)
            ::Sleep(100);
    }
    return TRUE;
}

} // namespace

struct TerminationSignals::Impl {};

TerminationSignals::TerminationSignals(QObject *parent)
    : QObject(parent)
    , _d(std::make_unique<Impl>())
{
    std::lock_guard lock(gMutex);
    if (gReceiver)
        throw Error(QStringLiteral("termination signals are already being caught"));
    if (!::SetConsoleCtrlHandler(onConsoleEvent, TRUE))
        throw Error(QStringLiteral("cannot catch console events: SetConsoleCtrlHandler failed"));
    gReceiver = this;
    gEnded = false;
}

TerminationSignals::~TerminationSignals()
{
    ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    std::lock_guard lock(gMutex);
    gReceiver = nullptr;
    gEnded = true;
}

} // namespace vexmira
