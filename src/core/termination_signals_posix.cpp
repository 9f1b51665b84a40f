#include "core/termination_signals.h"

#include "core/error.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vexmira {

namespace {

constexpr std::array<int, 3> Caught{SIGTERM, SIGINT, SIGHUP};

// The write end, for the handler: a signal handler may only write(2). -1 when nobody listens.
volatile std::sig_atomic_t gWriteEnd = -1;

void onSignal(int number)
{
    const int saved = errno;
    const int fd = gWriteEnd;
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(number);
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

} // namespace

struct TerminationSignals::Impl {
    std::array<int, 2> fds{-1, -1}; // [0] read by the notifier, [1] written by the handler
    std::array<struct sigaction, Caught.size()> previous{};
    std::unique_ptr<QSocketNotifier> notifier;
};

TerminationSignals::TerminationSignals(QObject *parent)
    : QObject(parent)
    , _d(std::make_unique<Impl>())
{
    if (gWriteEnd >= 0)
        throw Error(QStringLiteral("termination signals are already being caught"));
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, _d->fds.data()) != 0)
        throw Error(QStringLiteral("cannot catch termination signals: socketpair failed"));
    _d->notifier = std::make_unique<QSocketNotifier>(_d->fds[0], QSocketNotifier::Read);
    connect(_d->notifier.get(), &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        while (::read(_d->fds[0], &byte, 1) == 1)
            emit received(byte);
    });
    gWriteEnd = _d->fds[1];
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < Caught.size(); ++i)
        ::sigaction(Caught[i], &action, &_d->previous[i]);
}

TerminationSignals::~TerminationSignals()
{
    for (std::size_t i = 0; i < Caught.size(); ++i)
        ::sigaction(Caught[i], &_d->previous[i], nullptr);
    gWriteEnd = -1;
    _d->notifier.reset();
    ::close(_d->fds[0]);
    ::close(_d->fds[1]);
}

} // namespace vexmira
