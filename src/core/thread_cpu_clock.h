#pragma once
// A span of the calling thread's own work.

#include <QElapsedTimer>
#include <QtGlobal>

#include <ctime>

namespace vexmira {

// Times a span of the calling thread's work by its CPU time, so that the figure does not
// count the time the thread waited for a CPU on a busy machine. Where the system keeps no
// fine per-thread clock (Windows counts a thread's time in scheduler ticks of 15.6 ms, too
// coarse for a span of a few milliseconds) it is the wall time instead.
class ThreadCpuClock {
public:
    ThreadCpuClock() { _start = now(); }
    qint64 elapsedUs() const { return (now() - _start) / 1000; }
    // Whether the figures are CPU time (else wall time).
    static constexpr bool perThread()
    {
#if defined(CLOCK_THREAD_CPUTIME_ID) && !defined(Q_OS_WIN)
        return true;
#else
        return false;
#endif
    }

private:
    static qint64 now()
    {
#if defined(CLOCK_THREAD_CPUTIME_ID) && !defined(Q_OS_WIN)
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
#else
        static const QElapsedTimer wall = [] {
            QElapsedTimer t;
            t.start();
            return t;
        }();
        return wall.nsecsElapsed();
#endif
    }
    qint64 _start = 0;
};

} // namespace vexmira
