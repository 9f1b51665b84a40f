#pragma once
// The fuzz targets' driver. Built with clang's -fsanitize=fuzzer (VEXMIRA_LIBFUZZER), each
// target is a libFuzzer target (LLVMFuzzerTestOneInput) with the allocation ceiling below.
// Otherwise (g++ has no libFuzzer) it is a small standalone driver: seed corpus, mutations,
// replay, the allocation ceiling and, when the code under test is built with
// -fsanitize-coverage=trace-pc, edge-coverage feedback:
//
//   DRIVER --replay DIR [--verbose]          runs every file of DIR once
//   DRIVER --seconds N --seed S [--corpus DIR] [--max-len BYTES] [--crashes DIR]
//                                            mutates the corpus for N seconds
//
// A broken invariant or a crash ends the process with a non-zero status; in mutation mode
// the input that did it is written to the crash folder first (default: the working folder).

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace vexmira::fuzz {

struct Target {
    const char *name;
    // Runs the parser on one input. Checks its invariants with FUZZ_CHECK.
    void (*run)(const QByteArray &input);
    // Byte strings that mean something to the parser; mutations insert and overwrite them.
    std::vector<QByteArray> dictionary;
    // Length fields worth trying (besides 0, 1, 0x7fffffff, 0xffffffff and neighbours).
    std::vector<uint32_t> interestingLengths;
};

int run(int argc, char **argv, const Target &target);
// libFuzzer's two entry points, for VEXMIRA_FUZZ_MAIN.
int initLibFuzzer(int *argc, char ***argv, const Target &target);
void runLibFuzzerInput(const Target &target, const uint8_t *data, size_t size);

// True with --verbose: targets print what each input led to.
bool verbose();

// Fails the current input: prints the message and aborts.
[[noreturn]] void fail(const char *file, int line, const QString &what);

// The largest single allocation made since the current input started, in bytes.
size_t largestAllocation();

// Checks that no single allocation of the current input was larger than `bytes`.
void checkAllocationsAtMost(size_t bytes, const char *why);

// The largest single allocation `step` makes (the target's own bookkeeping around it left
// out), and a check of such a measure against a ceiling.
size_t largestAllocationOf(const std::function<void()> &step);
void checkMeasuredAtMost(size_t largest, size_t bytes, const char *why);

// Runs the Qt event loop until `done` returns true or nothing is left to run. Returns done().
template<typename F>
bool drain(F done);
bool processPendingEvents(); // one round; true when something ran

// Little-endian helpers for building and checking inputs.
QByteArray le32(uint32_t v);
uint32_t readLe32(const char *p);

// FNV-1a of the bytes: choices a target makes from its input without spending bytes on them.
uint64_t inputHash(const QByteArray &data);

// Deterministic chunk sizes for splitting a byte stream: derived from the data itself so a
// saved input replays the same way.
std::vector<qsizetype> chunkSizes(const QByteArray &data, qsizetype maxChunk);

} // namespace vexmira::fuzz

// The program's entry for the target that `makeTarget()` returns: libFuzzer's entry points,
// or the standalone driver's main().
#ifdef VEXMIRA_LIBFUZZER
#define VEXMIRA_FUZZ_MAIN(makeTarget)                                                           \
    extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)                                \
    {                                                                                           \
        return ::vexmira::fuzz::initLibFuzzer(argc, argv, makeTarget());                        \
    }                                                                                           \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)                     \
    {                                                                                           \
        ::vexmira::fuzz::runLibFuzzerInput(makeTarget(), data, size);                           \
        return 0;                                                                               \
    }
#else
#define VEXMIRA_FUZZ_MAIN(makeTarget)                                                           \
    int main(int argc, char **argv) { return ::vexmira::fuzz::run(argc, argv, makeTarget()); }
#endif

#define FUZZ_CHECK(cond, what)                                                                  \
    do {                                                                                        \
        if (!(cond))                                                                            \
            ::vexmira::fuzz::fail(__FILE__, __LINE__, QStringLiteral(#cond ": ") + (what));     \
    } while (0)

template<typename F>
bool vexmira::fuzz::drain(F done)
{
    for (int round = 0; round < 64 && !done(); ++round) {
        if (!processPendingEvents() && round > 4)
            break;
    }
    return done();
}
