// Reduced reproducers of the coroutine faults the code works around. Each case has the plain
// form (`fault`) and the form the code uses instead (`workaround`):
//     coroutine_faults fault|workaround CASE
// exits 0 when every value was destroyed exactly once and never read after its destruction.
// ctest expects the plain form to fail on the compilers (or library) named in CMakeLists.txt;
// once one of those passes there, the workaround and its comment can go.
#include "coroutine_harness.h"

#include <QCoro/QCoroTask>

#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

using namespace vexmira::test::faults;

namespace {

int result = 0;

// A braced aggregate with a member that has a destructor, built inside a co_await
// expression (directly or as a `= {}` default argument): g++ 12 destroys its members twice.
struct Options {
    Tracked setting{5};
    int extra = 1;
};
Task<int> useOptions(Options options)
{
    co_await Later();
    co_return options.setting.read() + options.extra;
}
Task<int> useOptionsOrDefault(int base, Options options = {})
{
    co_await Later();
    co_return base + options.setting.read();
}
Task<int> bracedArgument(bool plain)
{
    if (plain) {
        result = co_await useOptions(Options{Tracked(5), 1});
    } else {
        const Options options{Tracked(5), 1};
        result = co_await useOptions(options);
    }
    co_return 0;
}
Task<int> bracedDefaultArgument(bool plain)
{
    if (plain) {
        result = co_await useOptionsOrDefault(1);
    } else {
        const Options options;
        result = co_await useOptionsOrDefault(1, options);
    }
    co_return 0;
}

// A lambda converted to a std::function parameter inside a co_await expression: g++ 12
// destroys the conversion's temporary (and what the lambda captured) twice.
Task<int> callLater(std::function<int()> work)
{
    co_await Later();
    co_return work();
}
Task<int> lambdaArgument(bool plain)
{
    if (plain) {
        result = co_await callLater([kept = Tracked(9)] { return kept.read(); });
    } else {
        std::function<int()> work = [kept = Tracked(9)] { return kept.read(); };
        result = co_await callLater(std::move(work));
    }
    co_return 0;
}

// co_await in both arms of a conditional expression of class type: g++ 12 destroys the
// chosen arm's result before the copy is made from it, and again afterwards.
Task<Tracked> produce(int v)
{
    co_await Later();
    co_return Tracked(v);
}
Task<int> awaitInConditional(bool plain)
{
    const bool first = result == 0;
    if (plain) {
        const Tracked chosen = first ? co_await produce(3) : co_await produce(4);
        result = chosen.read();
    } else {
        Tracked chosen;
        if (first)
            chosen = co_await produce(3);
        else
            chosen = co_await produce(4);
        result = chosen.read();
    }
    co_return 0;
}

// QCoro 0.8's Task<T>::return_value(U &&) moves from an lvalue, so `co_return member;` empties
// the member (on every compiler). The code returns a local copy.
struct Holder {
    std::optional<std::string> member = std::string("a value longer than the small-string buffer");
    QCoro::Task<std::optional<std::string>> get(bool plain)
    {
        co_await Later();
        if (plain)
            co_return member;
        std::optional<std::string> copy = member;
        co_return copy;
    }
};
QCoro::Task<void> readMember(Holder &holder, bool plain, std::optional<std::string> &out)
{
    out = co_await holder.get(plain);
}
int returnMember(bool plain)
{
    Holder holder;
    const std::string before = *holder.member;
    std::optional<std::string> out;
    {
        auto task = readMember(holder, plain, out);
        drain();
    }
    return out == before && holder.member == before ? 0 : 1;
}

int runLifetimeCase(Task<int> (*body)(bool), bool plain)
{
    {
        Task<int> task = body(plain);
        drain();
        if (!task.done())
            return 1;
    }
    std::printf("result %d, lifetime faults %d, still alive %zu\n", result, Tracked::faults(),
                Tracked::live().size());
    return Tracked::faults() == 0 && Tracked::live().empty() ? 0 : 1;
}

struct Case {
    const char *name;
    std::function<int(bool plain)> run;
};

} // namespace

int main(int argc, char **argv)
{
    const Case cases[] = {
        {"braced_argument", [](bool plain) { return runLifetimeCase(bracedArgument, plain); }},
        {"braced_default_argument", [](bool plain) { return runLifetimeCase(bracedDefaultArgument, plain); }},
        {"lambda_argument", [](bool plain) { return runLifetimeCase(lambdaArgument, plain); }},
        {"await_in_conditional", [](bool plain) { return runLifetimeCase(awaitInConditional, plain); }},
        {"return_member", returnMember},
    };
    if (argc == 3) {
        const bool plain = std::strcmp(argv[1], "fault") == 0;
        for (const Case &c : cases) {
            if (std::strcmp(argv[2], c.name) == 0 && (plain || std::strcmp(argv[1], "workaround") == 0))
                return c.run(plain);
        }
    }
    std::fprintf(stderr, "usage: coroutine_faults fault|workaround CASE\n");
    return 2;
}
