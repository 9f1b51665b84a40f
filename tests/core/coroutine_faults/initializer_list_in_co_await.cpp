// Compiled, not run: an aggregate whose member is initialised from a braced list, built inside
// a co_await expression. g++ 12 rejects it ("array used as initializer": the list's backing
// array). The code builds such values in a plain function outside the coroutine.
#include "coroutine_harness.h"

#include <vector>

using namespace vexmira::test::faults;

struct Protocols {
    std::vector<int> order = {2, 1};
};

Task<int> spawn(Protocols protocols)
{
    co_await Later();
    co_return int(protocols.order.size());
}

Task<int> caller()
{
    const int used = co_await spawn(Protocols{});
    co_return used;
}
