#include "fuzz_driver.h"

#include "../support/address_sanitizer.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <random>

#include <unistd.h>

// ---------------------------------------------------------------------------------------------
// Allocation watch: the largest single request since the current input started.

namespace {
std::atomic<size_t> g_largest{0};
std::atomic<bool> g_watching{false};

inline void noteAllocation(size_t size)
{
    if (!g_watching.load(std::memory_order_relaxed))
        return;
    size_t seen = g_largest.load(std::memory_order_relaxed);
    while (size > seen && !g_largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
}
} // namespace

#if VEXMIRA_ASAN
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*mallocHook)(const volatile void *, size_t), void (*freeHook)(const volatile void *));
extern "C" const char *__asan_default_options()
{
    // Anything near this is a length field taken on trust; fail loudly rather than swap.
    return "max_allocation_size_mb=512:allocator_may_return_null=0:detect_leaks=0";
}
namespace {
void mallocHook(const volatile void *, size_t size) { noteAllocation(size); }
void freeHook(const volatile void *) {}
void installAllocationWatch() { __sanitizer_install_malloc_and_free_hooks(mallocHook, freeHook); }
} // namespace
#else
// Without a sanitizer the driver puts itself in front of glibc's allocator.
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *malloc(size_t size)
{
    noteAllocation(size);
    return __libc_malloc(size);
}
void *calloc(size_t n, size_t size)
{
    noteAllocation(n * size);
    return __libc_calloc(n, size);
}
void *realloc(void *p, size_t size)
{
    noteAllocation(size);
    return __libc_realloc(p, size);
}
}
namespace {
void installAllocationWatch() {}
} // namespace
#endif

// ---------------------------------------------------------------------------------------------
// Edge coverage, filled only when the code under test was built with
// -fsanitize-coverage=trace-pc (VEXMIRA_FUZZ_COVERAGE); otherwise the map stays empty and the
// driver mutates blindly.

namespace {
constexpr size_t MapSize = 1 << 16;
uint8_t g_map[MapSize];
uint8_t g_seen[MapSize]; // bucketed hit counts seen so far
thread_local uintptr_t g_previous = 0;

uint8_t bucket(uint8_t hits)
{
    if (hits <= 3)
        return hits;
    if (hits <= 7)
        return 4;
    if (hits <= 15)
        return 8;
    if (hits <= 31)
        return 16;
    if (hits <= 127)
        return 32;
    return 64;
}
} // namespace

#ifndef VEXMIRA_LIBFUZZER
// (Under libFuzzer, its own coverage counters steer the mutations instead.)
extern "C" void __sanitizer_cov_trace_pc()
{
    auto pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    pc = (pc >> 4) ^ (pc << 8);
    const size_t index = (pc ^ g_previous) & (MapSize - 1);
    g_previous = pc >> 1;
    if (g_map[index] != 255)
        ++g_map[index];
}
#endif

namespace vexmira::fuzz {

namespace {

QByteArray g_current;
QString g_crashDir = QStringLiteral(".");
const char *g_targetName = "";
bool g_saveOnFailure = false;
bool g_verbose = false;

void saveCurrent()
{
    if (!g_saveOnFailure)
        return;
    const QByteArray hash = QCryptographicHash::hash(g_current, QCryptographicHash::Sha1).toHex().left(16);
    const QString path = g_crashDir + QStringLiteral("/crash-%1-%2").arg(QLatin1String(g_targetName), QLatin1String(hash));
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) {
        f.write(g_current);
        std::fprintf(stderr, "fuzz: input saved to %s\n", qPrintable(path));
    }
}

void onSignal(int sig)
{
    static const char text[] = "fuzz: fatal signal; saving the input\n";
    [[maybe_unused]] auto n = ::write(2, text, sizeof text - 1);
    saveCurrent();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

std::vector<QByteArray> loadFolder(const QString &path)
{
    std::vector<QByteArray> out;
    QDir dir(path);
    const QStringList names = dir.entryList(QDir::Files, QDir::Name);
    for (const QString &name : names) {
        QFile f(dir.filePath(name));
        if (f.open(QIODevice::ReadOnly))
            out.push_back(f.readAll());
    }
    return out;
}

// Runs one input with allocation watch and coverage; true when it reached new edges.
bool runInput(const Target &target, const QByteArray &input)
{
    g_current = input;
    std::memset(g_map, 0, sizeof g_map);
    g_previous = 0;
    g_largest.store(0);
    g_watching.store(true);
    target.run(input);
    // The input's deferred deletes (a closed link hands its socket to deleteLater()): no
    // event loop runs here to deliver them, and left alone they pile up from input to input
    // in Qt's posted-event list, whose growth is then charged to whichever input is current.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    g_watching.store(false);
    bool fresh = false;
    for (size_t i = 0; i < MapSize; ++i) {
        if (!g_map[i])
            continue;
        const uint8_t b = bucket(g_map[i]);
        if ((g_seen[i] | b) != g_seen[i]) {
            g_seen[i] |= b;
            fresh = true;
        }
    }
    return fresh;
}

size_t coveredEdges()
{
    return size_t(std::count_if(std::begin(g_seen), std::end(g_seen), [](uint8_t b) { return b != 0; }));
}

class Mutator {
public:
    Mutator(uint64_t seed, const Target &target, qsizetype maxLen)
        : _rng(seed), _target(target), _maxLen(maxLen)
    {
    }

    QByteArray mutate(QByteArray data, const std::vector<QByteArray> &corpus)
    {
        const int steps = 1 + int(below(4));
        for (int i = 0; i < steps; ++i)
            once(data, corpus);
        if (data.size() > _maxLen)
            data.truncate(_maxLen);
        return data;
    }

private:
    uint64_t below(uint64_t n) { return n ? _rng() % n : 0; }

    uint32_t interestingLength(uint32_t old)
    {
        static const uint32_t fixed[] = {0, 1, 2, 3, 4, 5, 8, 23, 24, 25, 255, 256, 4095, 4096,
                                         4097, 65535, 65536, 65537, 0x7fffffff, 0x80000000,
                                         0xfffffffe, 0xffffffff, 1048575, 1048576, 1048577,
                                         16777216, 16777217};
        switch (below(4)) {
        case 0:
            return fixed[below(std::size(fixed))];
        case 1:
            if (!_target.interestingLengths.empty()) {
                const uint32_t v = _target.interestingLengths[below(_target.interestingLengths.size())];
                return v + uint32_t(below(3)) - 1;
            }
            return old + 1;
        case 2:
            return old + uint32_t(below(33)) - 16;
        default:
            return uint32_t(_rng());
        }
    }

    void once(QByteArray &d, const std::vector<QByteArray> &corpus)
    {
        switch (below(10)) {
        case 0: // flip a bit
            if (!d.isEmpty())
                d[below(d.size())] ^= char(1u << below(8));
            break;
        case 1: { // an interesting byte
            static const char bytes[] = {0, 1, 0x7f, char(0x80), char(0xff), ':', ';', '=', ',', '\n'};
            if (!d.isEmpty())
                d[below(d.size())] = bytes[below(sizeof bytes)];
            break;
        }
        case 2: { // insert random bytes
            QByteArray ins;
            const int n = 1 + int(below(8));
            for (int i = 0; i < n; ++i)
                ins.append(char(_rng()));
            d.insert(below(d.size() + 1), ins);
            break;
        }
        case 3: { // delete a range
            if (d.isEmpty())
                break;
            const qsizetype at = below(d.size());
            d.remove(at, 1 + below(std::min<qsizetype>(d.size() - at, 64)));
            break;
        }
        case 4: { // duplicate a range
            if (d.isEmpty())
                break;
            const qsizetype at = below(d.size());
            const QByteArray piece = d.mid(at, 1 + below(64));
            d.insert(below(d.size() + 1), piece);
            break;
        }
        case 5: { // splice with another input
            if (corpus.empty())
                break;
            const QByteArray &other = corpus[below(corpus.size())];
            const qsizetype cut = below(d.size() + 1);
            const qsizetype from = below(other.size() + 1);
            d = d.left(cut) + other.mid(from);
            break;
        }
        case 6:
        case 7: { // tweak a 32-bit little-endian field, preferably an aligned one
            if (d.size() < 4)
                break;
            qsizetype at = below(d.size() - 3);
            if (below(2))
                at &= ~qsizetype(3);
            const uint32_t v = interestingLength(readLe32(d.constData() + at));
            qToLittleEndian<uint32_t>(v, d.data() + at);
            break;
        }
        case 8: { // a dictionary word, inserted or written over
            if (_target.dictionary.empty())
                break;
            const QByteArray &word = _target.dictionary[below(_target.dictionary.size())];
            const qsizetype at = below(d.size() + 1);
            if (below(2) || at + word.size() > d.size())
                d.insert(at, word);
            else
                d.replace(at, word.size(), word);
            break;
        }
        default: { // truncate or cut a 16-bit-aligned tail
            if (d.size() > 1)
                d.truncate(1 + below(d.size() - 1));
            break;
        }
        }
    }

    std::mt19937_64 _rng;
    const Target &_target;
    qsizetype _maxLen;
};

void usage(const char *name)
{
    std::fprintf(stderr,
                 "usage: %s --replay DIR [--verbose]\n"
                 "       %s --seconds N --seed S [--corpus DIR] [--max-len BYTES] [--crashes DIR]\n",
                 name, name);
}

} // namespace

void fail(const char *file, int line, const QString &what)
{
    std::fprintf(stderr, "fuzz %s: check failed at %s:%d: %s\n", g_targetName, file, line,
                 qPrintable(what));
    saveCurrent();
    std::fflush(stderr);
    std::abort();
}

bool verbose()
{
    return g_verbose;
}

size_t largestAllocation()
{
    return g_largest.load();
}

void checkAllocationsAtMost(size_t bytes, const char *why)
{
    checkMeasuredAtMost(g_largest.load(), bytes, why);
}

size_t largestAllocationOf(const std::function<void()> &step)
{
    const size_t before = g_largest.exchange(0);
    step();
    const size_t during = g_largest.load();
    g_largest.store(std::max(before, during));
    return during;
}

void checkMeasuredAtMost(size_t largest, size_t bytes, const char *why)
{
    if (largest > bytes)
        fail(__FILE__, __LINE__,
             QStringLiteral("an allocation of %1 bytes exceeds the ceiling of %2 bytes (%3)")
                 .arg(largest)
                 .arg(bytes)
                 .arg(QLatin1String(why)));
}

bool processPendingEvents()
{
    return QCoreApplication::eventDispatcher()->processEvents(QEventLoop::AllEvents);
}

QByteArray le32(uint32_t v)
{
    QByteArray out(4, Qt::Uninitialized);
    qToLittleEndian<uint32_t>(v, out.data());
    return out;
}

uint32_t readLe32(const char *p)
{
    return qFromLittleEndian<uint32_t>(p);
}

uint64_t inputHash(const QByteArray &data)
{
    uint64_t h = 1469598103934665603ull;
    for (char c : data)
        h = (h ^ uint8_t(c)) * 1099511628211ull;
    return h;
}

std::vector<qsizetype> chunkSizes(const QByteArray &data, qsizetype maxChunk)
{
    std::mt19937_64 rng(inputHash(data) ^ 0x5bd1e995u);
    std::vector<qsizetype> out;
    qsizetype left = data.size();
    while (left > 0) {
        qsizetype n;
        switch (rng() % 4) {
        case 0: n = left; break;
        case 1: n = 1 + qsizetype(rng() % 8); break;
        default: n = 1 + qsizetype(rng() % uint64_t(maxChunk)); break;
        }
        n = std::min({n, left, maxChunk});
        out.push_back(n);
        left -= n;
    }
    return out;
}

int run(int argc, char **argv, const Target &target)
{
    g_targetName = target.name;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        qputenv("QT_LOGGING_RULES", "*.debug=false");
    QCoreApplication app(argc, argv);
    installAllocationWatch();

    QString replayDir, corpusDir;
    double seconds = -1;
    uint64_t seed = 1;
    qsizetype maxLen = 16384;
    for (int i = 1; i < argc; ++i) {
        const QByteArray a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--replay" && hasValue)
            replayDir = QString::fromLocal8Bit(argv[++i]);
        else if (a == "--corpus" && hasValue)
            corpusDir = QString::fromLocal8Bit(argv[++i]);
        else if (a == "--seconds" && hasValue)
            seconds = std::atof(argv[++i]);
        else if (a == "--seed" && hasValue)
            seed = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--max-len" && hasValue)
            maxLen = std::max<qsizetype>(24, std::atoll(argv[++i]));
        else if (a == "--verbose")
            g_verbose = true;
        else if (a == "--crashes" && hasValue)
            g_crashDir = QString::fromLocal8Bit(argv[++i]);
        else {
            usage(argv[0]);
            return 2;
        }
    }

    if (!replayDir.isEmpty()) {
        const auto inputs = loadFolder(replayDir);
        if (inputs.empty()) {
            std::fprintf(stderr, "fuzz %s: no inputs in %s\n", target.name, qPrintable(replayDir));
            return 1;
        }
        for (const QByteArray &input : inputs)
            runInput(target, input);
        std::printf("fuzz %s: replayed %zu inputs, %zu edges\n", target.name, inputs.size(),
                    coveredEdges());
        return 0;
    }
    if (seconds < 0) {
        usage(argv[0]);
        return 2;
    }

    std::vector<QByteArray> corpus;
    if (!corpusDir.isEmpty())
        corpus = loadFolder(corpusDir);
    if (corpus.empty())
        corpus.push_back(QByteArray());
    g_saveOnFailure = true;
    std::signal(SIGSEGV, onSignal);
    std::signal(SIGABRT, onSignal);
    std::signal(SIGFPE, onSignal);
    std::signal(SIGBUS, onSignal);
    for (const QByteArray &input : corpus)
        runInput(target, input);

    Mutator mutator(seed, target, maxLen);
    std::mt19937_64 pick(seed ^ 0x9e3779b97f4a7c15ull);
    QElapsedTimer timer;
    timer.start();
    uint64_t runs = 0;
    size_t largest = 0;
    const qint64 limitMs = qint64(seconds * 1000);
    do {
        const QByteArray &base = corpus[pick() % corpus.size()];
        QByteArray input = mutator.mutate(base, corpus);
        if (runInput(target, input))
            corpus.push_back(input);
        largest = std::max(largest, largestAllocation());
        ++runs;
    } while (timer.elapsed() < limitMs);
    std::printf("fuzz %s: %llu runs in %.1f s (seed %llu), corpus %zu, %zu edges, "
                "largest single allocation %zu bytes, no failures\n",
                target.name, static_cast<unsigned long long>(runs), timer.elapsed() / 1000.0,
                static_cast<unsigned long long>(seed), corpus.size(), coveredEdges(), largest);
    return 0;
}

int initLibFuzzer(int *argc, char ***argv, const Target &target)
{
    g_targetName = target.name;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        qputenv("QT_LOGGING_RULES", "*.debug=false");
    static QCoreApplication app(*argc, *argv);
    installAllocationWatch();
    return 0;
}

void runLibFuzzerInput(const Target &target, const uint8_t *data, size_t size)
{
    runInput(target, QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
}

} // namespace vexmira::fuzz
