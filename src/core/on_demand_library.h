#pragma once
// Shared libraries loaded on first use: the run-time half of the trampolines that
// cmake/OnDemandLibraryStubs.cmake generates.

#include <cstddef>
#include <iterator>
#include <mutex>

namespace vexmira {

struct OnDemandSymbol {
    const char *name;
    unsigned library; // index into the sonames
};

// One set of libraries with the table its trampolines jump through. Every entry starts at
// its trampoline's resolver; resolve() loads all libraries once, fills the whole table and
// returns the entry asked for. A library or function that cannot be found ends the program
// with a message naming it: the trampoline has no way to report an error to its caller.
class OnDemandLibraries {
public:
    OnDemandLibraries(const char *const *sonames, std::size_t libraryCount, const OnDemandSymbol *symbols,
                      std::size_t symbolCount, void **table)
        : _sonames(sonames), _libraryCount(libraryCount), _symbols(symbols), _symbolCount(symbolCount),
          _table(table)
    {
    }

    void *resolve(std::size_t index);

private:
    void load();

    const char *const *_sonames;
    std::size_t _libraryCount;
    const OnDemandSymbol *_symbols;
    std::size_t _symbolCount;
    void **_table;
    std::once_flag _once;
};

} // namespace vexmira
