#include "core/on_demand_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace vexmira {

namespace {

[[noreturn]] void missing(const char *what, const char *detail)
{
    std::fprintf(stderr, "Vexmira: cannot load %s: %s\n", what, detail ? detail : "not found");
    std::abort();
}

} // namespace

void *OnDemandLibraries::resolve(std::size_t index)
{
    std::call_once(_once, [this] { load(); });
    return __atomic_load_n(&_table[index], __ATOMIC_ACQUIRE);
}

void OnDemandLibraries::load()
{
    std::vector<void *> handles(_libraryCount);
    for (std::size_t i = 0; i < _libraryCount; ++i) {
        handles[i] = dlopen(_sonames[i], RTLD_NOW | RTLD_GLOBAL);
        if (!handles[i])
            missing(_sonames[i], dlerror());
    }
    for (std::size_t i = 0; i < _symbolCount; ++i) {
        const OnDemandSymbol &symbol = _symbols[i];
        void *address = dlsym(handles[symbol.library], symbol.name);
        if (!address)
            missing(symbol.name, _sonames[symbol.library]);
        // Other threads jump through the table without taking the once flag.
        __atomic_store_n(&_table[i], address, __ATOMIC_RELEASE);
    }
}

} // namespace vexmira
