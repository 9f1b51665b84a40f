// The coroutine primitives: order of service, what a closed or destroyed owner leaves to its
// waiters.
#include "core/async/async_mutex.h"
#include "core/async/one_shot.h"
#include "core/async/wait_queue.h"
#include "core/error.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace vexmira;
using namespace vexmira::async;

namespace {

// Runs what the event loop has queued (the mutex resumes its waiters from there).
void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// Takes the lock, records its turn, holds the lock until `release` is woken.
QCoro::Task<void> holdInTurn(AsyncMutex &mutex, WaitQueue &release, std::vector<int> &order, int me,
                             bool &gotEmpty)
{
    AsyncMutex::Guard guard = co_await mutex.lock();
    if (!guard) {
        gotEmpty = true;
        co_return;
    }
    order.push_back(me);
    co_await release.wait();
}

} // namespace

TEST(AsyncMutex, ServesInArrivalOrderAndResumesTheNextHolderFromTheEventLoop)
{
    AsyncMutex mutex;
    WaitQueue release;
    std::vector<int> order;
    bool gotEmpty = false;
    std::vector<QCoro::Task<void>> tasks;
    for (int i = 0; i < 3; ++i)
        tasks.push_back(holdInTurn(mutex, release, order, i, gotEmpty));
    EXPECT_EQ(order, std::vector<int>{0}) << "the first holds it, the others wait";
    release.wakeAll(); // 0 lets go: the lock is 1's, which resumes from the event loop
    EXPECT_EQ(order, std::vector<int>{0}) << "not inside the release";
    EXPECT_TRUE(mutex.isLocked()) << "handed on, not free for a newcomer";
    settle();
    EXPECT_EQ(order, (std::vector<int>{0, 1}));
    release.wakeAll();
    settle();
    release.wakeAll();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_FALSE(mutex.isLocked());
    EXPECT_FALSE(gotEmpty);
}

TEST(AsyncMutex, ClosingReleasesTheWaitersAndAGuardOutlivesItsMutex)
{
    auto mutex = std::make_unique<AsyncMutex>();
    WaitQueue release;
    std::vector<int> order;
    bool gotEmpty = false;
    auto holder = holdInTurn(*mutex, release, order, 0, gotEmpty);
    auto waiter = holdInTurn(*mutex, release, order, 1, gotEmpty);
    mutex.reset(); // the owner goes while one coroutine holds the lock and one waits
    settle();
    EXPECT_TRUE(gotEmpty) << "the waiter resumed with an empty guard";
    release.wakeAll(); // the holder's guard is released after its mutex is gone
    EXPECT_EQ(order, std::vector<int>{0});

    AsyncMutex closed;
    closed.close();
    bool laterEmpty = false;
    auto late = holdInTurn(closed, release, order, 2, laterEmpty);
    EXPECT_TRUE(laterEmpty) << "a closed mutex answers at once";
}

namespace {

QCoro::Task<void> awaitInto(OneShot<int> shot, std::vector<std::string> &seen, std::string name)
{
    try {
        seen.push_back(name + "=" + std::to_string(co_await shot));
    } catch (const Error &e) {
        seen.push_back(name + ":" + e.message().toStdString());
    }
}

} // namespace

TEST(OneShot, EveryWaiterGetsTheFirstOutcomeInOrder)
{
    struct Case {
        const char *name;
        bool fails;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"value", false, {"a=7", "b=7", "late=7"}},
        {"failure", true, {"a:gone", "b:gone", "late:gone"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> seen;
        std::optional<OneShot<int>> shot{std::in_place};
        auto a = awaitInto(*shot, seen, "a");
        auto b = awaitInto(*shot, seen, "b");
        EXPECT_TRUE(seen.empty());
        const OneShot<int> setter = *shot;
        shot.reset(); // the waiters keep the state
        EXPECT_TRUE(c.fails ? setter.fail(std::make_exception_ptr(Error(QStringLiteral("gone"))))
                            : setter.set(7));
        EXPECT_FALSE(setter.set(8)) << "only the first outcome counts";
        EXPECT_FALSE(setter.fail(std::make_exception_ptr(Error(QStringLiteral("again")))));
        auto late = awaitInto(setter, seen, "late");
        EXPECT_EQ(seen, c.expected);
    }
}
