// Fuzz driver for the parsers of bytes that come from the phone: the video socket's framing
// (codec header and packets), Annex B splitting and unescaping, the H.264 parameter sets, and
// the audio socket (codec header, packets, OpusHead). Built with clang's -fsanitize=fuzzer
// (VEXMIRA_LIBFUZZER_TARGET=Stream, Config or Audio), it is a libFuzzer target for one of
// the kinds of input. Otherwise (g++ has no libFuzzer) it is
// a plain mutation loop over a seed corpus; build it with -DVEXMIRA_SANITIZE=ON to have
// AddressSanitizer and UBSan watch it:
//
//   mirror_parsers_fuzz --corpus DIR [--seconds N] [--seed S]
//       Runs every seed, then mutated seeds until N seconds (default 5) have passed. Each
//       mutated input depends only on (seed, iteration), so any finding can be made again.
//   mirror_parsers_fuzz --corpus DIR --seed S --iteration K --write FILE
//       Writes input K of seed S to FILE (and runs it).
//   mirror_parsers_fuzz --stream FILE... | --config FILE... | --audio FILE...
//       Runs the files as video-socket bytes, configuration payloads or audio-socket bytes.
//
// DIR holds stream/ (video socket bytes), config/ (configuration packet payloads) and audio/
// (audio socket bytes). An
// input fails when a parser throws anything but vexmira::Error, when an invariant below does
// not hold, or when a sanitizer reports; the driver then prints the input in hexadecimal and
// aborts.
#include "core/error.h"
#include "mirror/annex_b.h"
#include "mirror/audio_stream_parser.h"
#include "mirror/h264_configuration.h"
#include "mirror/audio_format.h"
#include "mirror/opus_head.h"
#include "mirror/video_stream_parser.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QtEndian>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "../support/address_sanitizer.h"
#if VEXMIRA_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

using namespace vexmira;
using namespace vexmira::mirror;

namespace {

enum class Target { Stream, Config, Audio };

struct Seed {
    Target target;
    QByteArray bytes;
};

QByteArray currentInput;        // printed when a check fails or a sanitizer reports
long long currentIteration = -1; // -1: a seed or a file
// How deep the inputs got: accepted parameter sets and packets read.
quint64 configurationsParsed = 0;
quint64 packetsRead = 0;

void printInput()
{
    std::fprintf(stderr, "iteration %lld, input (%lld bytes): %s\n", currentIteration,
                 static_cast<long long>(currentInput.size()), currentInput.toHex().constData());
}

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "FAILED: %s\n", what);
    printInput();
    std::abort();
}

void check(bool condition, const char *what)
{
    if (!condition)
        fail(what);
}

// Parses one configuration payload; checks what holds for any payload the parser accepts.
void runConfig(QByteArrayView payload)
{
    try {
        const QList<QByteArrayView> units = annexb::splitNalUnits(payload);
        for (QByteArrayView unit : units) {
            check(!unit.isEmpty(), "empty NAL unit");
            check(unit.data() >= payload.data() && unit.data() + unit.size() <= payload.data() + payload.size(),
                  "NAL unit outside the payload");
            check(unit.back() != 0, "NAL unit keeps trailing zero bytes");
            check(!unit.contains(QByteArrayView("\0\0\1", 3)), "NAL unit holds a start code");
            try {
                const QByteArray raw = annexb::removeEmulationPrevention(unit);
                check(raw.size() <= unit.size(), "unescaping grew the unit");
            } catch (const Error &e) {
                check(e.message() == QLatin1String("Invalid data"), "unescaping failed with another message");
            }
        }
    } catch (const Error &e) {
        check(e.message() == QLatin1String("Invalid data"), "splitting failed with another message");
    }

    try {
        const H264Configuration c = H264Configuration::parse(payload);
        ++configurationsParsed;
        check(c.encodedWidth > 0 && c.encodedWidth % 16 == 0, "encoded width not whole macroblocks");
        check(c.encodedHeight > 0 && c.encodedHeight % 16 == 0, "encoded height not whole macroblocks");
        check(c.croppedWidth > 0 && c.croppedWidth <= c.encodedWidth, "cropped width out of range");
        check(c.croppedHeight > 0 && c.croppedHeight <= c.encodedHeight, "cropped height out of range");
        check(c.chromaFormatIdc <= 3, "chroma format out of range");
        const QString codec = c.codecString();
        check(codec.size() == 11 && codec.startsWith(QLatin1String("avc1.")), "malformed codec string");
    } catch (const Error &e) {
        check(e.message() == QLatin1String("Invalid data"), "parameter sets failed with another message");
    }
}

// The parser's next packet, counted; nothing when it has none yet or refused a size (then
// `broken` is set).
std::optional<VideoPacket> takePacket(PacketStreamParser &parser, bool &broken)
{
    try {
        std::optional<VideoPacket> p = parser.nextPacket();
        if (p)
            ++packetsRead;
        return p;
    } catch (const Error &) {
        broken = true;
        return std::nullopt;
    }
}

// A packet's header and payload as the socket carried them.
void appendPacket(QByteArray &rebuilt, quint64 header, const QByteArray &payload)
{
    char h[12];
    qToBigEndian<quint64>(header, h);
    qToBigEndian<quint32>(quint32(payload.size()), h + 8);
    rebuilt.append(h, 12);
    rebuilt.append(payload);
}

// Feeds `bytes` in pieces of 1 to 64 bytes (sizes from `rng`), calling `drain` after each,
// until all are in or the parser refused a size.
template<typename Drain>
void feedInPieces(PacketStreamParser &parser, const QByteArray &bytes, std::mt19937 &rng, const bool &broken,
                  Drain drain)
{
    qsizetype fed = 0;
    while (fed < bytes.size() && !broken) {
        const qsizetype piece = std::min<qsizetype>(bytes.size() - fed, 1 + qsizetype(rng() % 64));
        parser.feed(QByteArrayView(bytes).sliced(fed, piece));
        fed += piece;
        drain();
    }
}

// Feeds the bytes in pieces (sizes from `rng`), takes the header and every packet, and checks
// that header and packets written back give exactly the bytes consumed.
void runStream(const QByteArray &bytes, std::mt19937 &rng)
{
    VideoStreamParser parser;
    QByteArray rebuilt;
    bool broken = false;
    auto drain = [&] {
        if (auto m = parser.takeMetadata()) {
            check(rebuilt.isEmpty(), "codec header after packets");
            char h[12];
            qToBigEndian<quint32>(m->codec, h);
            qToBigEndian<quint32>(m->width, h + 4);
            qToBigEndian<quint32>(m->height, h + 8);
            rebuilt.append(h, 12);
        }
        while (!broken) {
            const std::optional<VideoPacket> p = takePacket(parser, broken);
            if (!p)
                break;
            check(quint32(p->data.size()) <= VideoStreamParser::MaxPacketSize, "oversized packet accepted");
            quint64 header = 0;
            if (p->isConfiguration()) {
                check(p->pts == 0 && !p->keyframe, "configuration packet with a time or key flag");
                header = quint64(1) << 63;
                runConfig(p->data);
            } else {
                check(!(p->pts & (quint64(1) << 62)), "key-frame bit left in the time");
                check(!p->keyframe || *p->keyframe, "key-frame flag present but false");
                header = p->pts | (p->keyframe ? quint64(1) << 62 : 0);
                check(header != quint64(1) << 63, "data packet with the configuration header");
            }
            appendPacket(rebuilt, header, p->data);
        }
    };
    feedInPieces(parser, bytes, rng, broken, drain);
    check(rebuilt == bytes.left(rebuilt.size()), "header and packets do not give back the bytes read");
    if (broken) {
        bool throws = false;
        try {
            parser.nextPacket();
        } catch (const Error &) {
            throws = true;
        }
        check(throws, "a parser that refused a size went on");
        return;
    }
    check(parser.bufferedBytes() == bytes.size() - rebuilt.size(), "buffered bytes miscounted");
    bool finishFailed = false;
    try {
        parser.finish();
    } catch (const Error &) {
        finishFailed = true;
    }
    check(finishFailed == (parser.bufferedBytes() > 0 || rebuilt.size() < 12),
          "end of stream judged wrongly");
}

// Feeds audio-socket bytes in pieces; checks that the header and packets written back give
// the bytes consumed, that packets come only after a header that streams, and that an
// accepted OpusHead writes back to its first 19 bytes (an AudioSpecificConfig to all of them).
void runAudio(const QByteArray &bytes, std::mt19937 &rng)
{
    AudioStreamParser parser;
    QByteArray rebuilt;
    std::optional<AudioCodecHeader> header;
    bool broken = false;
    auto drain = [&] {
        if (!header) {
            header = parser.takeCodecHeader();
            if (header) {
                char h[4];
                qToBigEndian<quint32>(header->codec, h);
                rebuilt.append(h, 4);
            }
        }
        if (!header || !header->streams())
            return;
        while (!broken) {
            const std::optional<VideoPacket> p = takePacket(parser, broken);
            if (!p)
                break;
            check(quint32(p->data.size()) <= AudioStreamParser::MaxAudioPacketSize, "oversized audio packet accepted");
            if (p->isConfiguration()) {
                try {
                    const OpusHead head = OpusHead::parse(p->data);
                    check(head.toBytes() == p->data.left(OpusHead::Size), "OpusHead does not write back");
                    check(head.channels == 1 || head.channels == 2, "OpusHead with an unplayable layout accepted");
                } catch (const Error &e) {
                    check(e.kind() == ErrorKind::StreamBroken, "OpusHead refused with another kind");
                }
                try {
                    const AudioFormat aac = AudioFormat::aac(p->data);
                    check(aac.channels == 1 || aac.channels == 2, "AudioSpecificConfig with an unplayable layout accepted");
                    check(aac.sampleRate > 0 && aac.codecPrivate() == p->data, "AudioSpecificConfig misread");
                } catch (const Error &e) {
                    check(e.kind() == ErrorKind::StreamBroken, "AudioSpecificConfig refused with another kind");
                }
            }
            appendPacket(rebuilt, p->isConfiguration() ? quint64(1) << 63
                                                       : p->pts | (p->keyframe ? quint64(1) << 62 : 0),
                         p->data);
        }
    };
    feedInPieces(parser, bytes, rng, broken, drain);
    check(rebuilt == bytes.left(rebuilt.size()), "audio header and packets do not give back the bytes read");
    if (!broken && header && header->streams())
        check(parser.bufferedBytes() == bytes.size() - rebuilt.size(), "buffered audio bytes miscounted");
}

void runOne(Target target, const QByteArray &bytes, uint32_t pieceSeed)
{
    currentInput = bytes;
    std::mt19937 rng(pieceSeed);
    try {
        if (target == Target::Stream)
            runStream(bytes, rng);
        else if (target == Target::Audio)
            runAudio(bytes, rng);
        else
            runConfig(bytes);
    } catch (const Error &e) {
        fail(qPrintable(QStringLiteral("uncaught vexmira::Error: ") + e.message()));
    } catch (const std::exception &e) {
        fail(e.what());
    }
}

// Values that sit on the edges of the fields these parsers read.
constexpr uint32_t Interesting32[] = {0, 1, 2, 12, 0x7f, 0x80, 0xff, 0x100, 0xffff, 0x10000,
                                      VideoStreamParser::MaxPacketSize,
                                      VideoStreamParser::MaxPacketSize + 1, 0x7fffffff,
                                      0x80000000, 0xfffffffe, 0xffffffff};
constexpr char SpecialBytes[][4] = {{0, 0, 1}, {0, 0, 3}, {0, 0, 0}, {0, 0, 2}};

QByteArray mutate(QByteArray b, const QList<Seed> &seeds, std::mt19937 &rng)
{
    auto pick = [&](qsizetype n) { return n <= 0 ? qsizetype(0) : qsizetype(rng() % quint64(n)); };
    const int rounds = 1 + int(rng() % 8);
    for (int r = 0; r < rounds; ++r) {
        switch (rng() % 10) {
        case 0: // flip a bit
            if (!b.isEmpty())
                b[pick(b.size())] ^= char(1 << (rng() % 8));
            break;
        case 1: // an edge byte
            if (!b.isEmpty())
                b[pick(b.size())] = char(QByteArrayView("\x00\x01\x03\x07\x1f\x3f\x67\x68\x7f\x80\xff", 11)[pick(11)]);
            break;
        case 2: { // a big-endian edge value over any four bytes
            if (b.size() >= 4) {
                char v[4];
                qToBigEndian<quint32>(Interesting32[pick(std::size(Interesting32))], v);
                b.replace(pick(b.size() - 3), 4, v, 4);
            }
            break;
        }
        case 3: // insert a start code, an escape or a forbidden sequence
            b.insert(pick(b.size() + 1), SpecialBytes[pick(std::size(SpecialBytes))], 3);
            break;
        case 4: { // delete a range
            const qsizetype at = pick(b.size());
            b.remove(at, 1 + pick(std::min<qsizetype>(b.size() - at, 64)));
            break;
        }
        case 5: { // repeat a range
            if (!b.isEmpty()) {
                const qsizetype at = pick(b.size());
                const QByteArray range = b.mid(at, 1 + pick(64));
                b.insert(pick(b.size() + 1), range);
            }
            break;
        }
        case 6: // cut the tail
            b.truncate(pick(b.size() + 1));
            break;
        case 7: { // splice in a piece of another seed
            const QByteArray &other = seeds[pick(seeds.size())].bytes;
            if (!other.isEmpty()) {
                const qsizetype at = pick(other.size());
                b.insert(pick(b.size() + 1), other.mid(at, 1 + pick(256)));
            }
            break;
        }
        case 8: // random bytes
            for (qsizetype i = 0, n = 1 + pick(16); i < n; ++i)
                b.insert(pick(b.size() + 1), char(rng()));
            break;
        default: // set a run of bytes to one value
            if (!b.isEmpty()) {
                const qsizetype at = pick(b.size());
                const qsizetype n = 1 + pick(std::min<qsizetype>(b.size() - at, 16));
                const char v = char(rng() & 1 ? 0 : 0xff);
                for (qsizetype i = 0; i < n; ++i)
                    b[at + i] = v;
            }
            break;
        }
    }
    // Keeps inputs small enough that many run each second.
    b.truncate(64 * 1024);
    return b;
}

QList<Seed> loadCorpus(const QString &dir)
{
    QList<Seed> seeds;
    for (const auto &[sub, target] : {std::pair{QStringLiteral("stream"), Target::Stream},
                                      std::pair{QStringLiteral("config"), Target::Config},
                                      std::pair{QStringLiteral("audio"), Target::Audio}}) {
        QDir d(dir + u'/' + sub);
        for (const QString &name : d.entryList(QDir::Files, QDir::Name)) {
            QFile f(d.filePath(name));
            if (f.open(QIODevice::ReadOnly))
                seeds.append({target, f.readAll()});
        }
    }
    return seeds;
}

// Input `iteration` of a run with `seed`: a mutated seed, its target and its piece sizes.
struct Input {
    Target target;
    QByteArray bytes;
    uint32_t pieceSeed;
};

Input inputAt(const QList<Seed> &seeds, uint32_t seed, quint64 iteration)
{
    std::seed_seq sequence{seed, uint32_t(iteration), uint32_t(iteration >> 32)};
    std::mt19937 rng(sequence);
    const Seed &base = seeds[qsizetype(rng() % quint64(seeds.size()))];
    QByteArray bytes = mutate(base.bytes, seeds, rng);
    return {base.target, bytes, uint32_t(rng())};
}

int usage()
{
    std::fprintf(stderr, "usage: mirror_parsers_fuzz --corpus DIR [--seconds N] [--seed S]\n"
                         "       mirror_parsers_fuzz --corpus DIR --seed S --iteration K [--write FILE]\n"
                         "       mirror_parsers_fuzz --stream FILE... | --config FILE... | --audio FILE...\n");
    return 2;
}

} // namespace

#ifdef VEXMIRA_LIBFUZZER_TARGET
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    // The pieces the stream is cut into follow from the input itself, so a finding replays.
    runOne(Target::VEXMIRA_LIBFUZZER_TARGET, bytes, qHash(bytes));
    return 0;
}
#else
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
#if VEXMIRA_ASAN
    __sanitizer_set_death_callback(printInput);
#endif
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return usage();

    if (args[0] == QLatin1String("--stream") || args[0] == QLatin1String("--config")
        || args[0] == QLatin1String("--audio")) {
        const Target target = args[0] == QLatin1String("--stream") ? Target::Stream
            : args[0] == QLatin1String("--audio")                  ? Target::Audio
                                                                   : Target::Config;
        for (const QString &path : args.mid(1)) {
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
                return 2;
            }
            runOne(target, f.readAll(), 0);
        }
        std::printf("%lld inputs passed\n", static_cast<long long>(args.size() - 1));
        return 0;
    }

    QString corpus, writePath;
    double seconds = 5;
    uint32_t seed = 1;
    std::optional<quint64> only;
    for (qsizetype i = 0; i + 1 < args.size(); i += 2) {
        const QString &key = args[i], &value = args[i + 1];
        if (key == QLatin1String("--corpus"))
            corpus = value;
        else if (key == QLatin1String("--seconds"))
            seconds = value.toDouble();
        else if (key == QLatin1String("--seed"))
            seed = value.toUInt();
        else if (key == QLatin1String("--iteration"))
            only = value.toULongLong();
        else if (key == QLatin1String("--write"))
            writePath = value;
        else
            return usage();
    }
    const QList<Seed> seeds = loadCorpus(corpus);
    if (seeds.isEmpty()) {
        std::fprintf(stderr, "no seeds in %s/stream, config or audio\n", qPrintable(corpus));
        return 2;
    }

    if (only) {
        const Input input = inputAt(seeds, seed, *only);
        if (!writePath.isEmpty()) {
            QFile f(writePath);
            if (!f.open(QIODevice::WriteOnly) || f.write(input.bytes) != input.bytes.size())
                return 2;
        }
        runOne(input.target, input.bytes, input.pieceSeed);
        std::printf("input %llu of seed %u passed\n", static_cast<unsigned long long>(*only), seed);
        return 0;
    }

    for (const Seed &s : seeds)
        runOne(s.target, s.bytes, 0);
    QElapsedTimer clock;
    clock.start();
    quint64 iteration = 0;
    while (clock.elapsed() < qint64(seconds * 1000)) {
        for (int batch = 0; batch < 64; ++batch, ++iteration) {
            const Input input = inputAt(seeds, seed, iteration);
            currentIteration = static_cast<long long>(iteration);
            runOne(input.target, input.bytes, input.pieceSeed);
        }
    }
    std::printf("seed %u: %lld seeds and %llu mutated inputs in %.1f s, no findings "
                "(%llu parameter sets accepted, %llu packets read)\n",
                seed, static_cast<long long>(seeds.size()), static_cast<unsigned long long>(iteration),
                clock.elapsed() / 1000.0, static_cast<unsigned long long>(configurationsParsed),
                static_cast<unsigned long long>(packetsRead));
    return 0;
}
#endif
