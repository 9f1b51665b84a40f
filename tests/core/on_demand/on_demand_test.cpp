// A library behind trampolines: not loaded at start, loaded by the first call, and every
// argument (registers, vector registers, the stack, variadic calls) reaches it intact, on
// the first call (through the resolver) as on later ones (straight through the table).
#include <gtest/gtest.h>

#include <dlfcn.h>

extern "C" {
double probe_mix(int a, long b, int c, long d, int e, long f, ...);
int probe_answer();
}

namespace {

bool probeLoaded()
{
    void *handle = dlopen("libvexmira_on_demand_probe.so", RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

double mixOf(int a, long b, int c, long d, int e, long f, const double (&x)[10], int g)
{
    double sum = a + 2.0 * b + 3.0 * c + 4.0 * d + 5.0 * e + 6.0 * f + 17.0 * g;
    for (int i = 0; i < 10; ++i)
        sum += (7 + i) * x[i];
    return sum;
}

TEST(OnDemandLibrary, LoadsOnFirstCallAndPassesEveryArgument)
{
    EXPECT_FALSE(probeLoaded()) << "the probe library was loaded before its first call";

    const double x[10] = {0.5, 1.25, -2.0, 3.5, 1e3, -7.75, 0.125, 9.0, -0.375, 64.0};
    // The first call of all goes through the resolver, the second straight to the library.
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        EXPECT_DOUBLE_EQ(probe_mix(1, 20000000000L, -3, 4, 5, -6 - call, x[0], x[1], x[2], x[3], x[4], x[5], x[6],
                                   x[7], x[8], x[9], 11 + call),
                         mixOf(1, 20000000000L, -3, 4, 5, -6 - call, x, 11 + call));
        EXPECT_TRUE(probeLoaded());
    }
    EXPECT_EQ(probe_answer(), 42);
}

} // namespace
