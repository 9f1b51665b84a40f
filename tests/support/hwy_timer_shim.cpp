// Preloaded into programs run under valgrind (scripts/valgrind-tests.sh).
//
// libhwy (pulled in through libjxl by Qt's and FFmpeg's image plugins) measures its timer
// while it is loaded, with RDTSCP, which valgrind does not emulate: the program dies of
// SIGILL before main. These stand-ins take the place of libhwy's timer functions; they
// carry libhwy's symbol version (HWY_0, given by the version script the build step writes),
// so the dynamic linker binds libhwy's own calls to them. Nothing of ours measures time
// through libhwy, so fixed values do no harm.
#include <cstdint>

namespace hwy {
namespace platform {

__attribute__((visibility("default"))) uint64_t TimerResolution()
{
    return 1;
}

__attribute__((visibility("default"))) double Now()
{
    return 0;
}

__attribute__((visibility("default"))) double InvariantTicksPerSecond()
{
    return 1e9;
}

} // namespace platform
} // namespace hwy
