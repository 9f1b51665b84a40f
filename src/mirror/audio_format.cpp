#include "mirror/audio_format.h"

#include "core/error.h"

#include <algorithm>
#include <iterator>

namespace vexmira::mirror {

AudioFormat AudioFormat::aac(QByteArrayView config)
{
    auto refuse = [](const char *why) {
        return Error(QStringLiteral("Invalid AudioSpecificConfig: %1").arg(QLatin1String(why)), ErrorKind::StreamBroken);
    };
    if (config.size() < 2)
        throw refuse("too short");
    // 5 bits object type (31: 6 more follow), 4 bits sampling frequency index (15: 24 bits
    // of rate follow), 4 bits channel configuration.
    quint64 bits = 0;
    const qsizetype n = std::min<qsizetype>(config.size(), 8);
    for (qsizetype i = 0; i < 8; ++i)
        bits = (bits << 8) | (i < n ? quint8(config[i]) : 0u);
    int used = 0;
    auto take = [&](int count) {
        const auto value = int((bits >> (64 - used - count)) & ((1u << count) - 1));
        used += count;
        return value;
    };
    if (take(5) == 31)
        take(6);
    static constexpr int Rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                    22050, 16000, 12000, 11025, 8000, 7350};
    const int index = take(4);
    int rate = 0;
    if (index == 15)
        rate = take(24);
    else if (index < int(std::size(Rates)))
        rate = Rates[index];
    if ((used + 4 + 7) / 8 > config.size())
        throw refuse("too short");
    if (rate <= 0)
        throw refuse("no sampling rate");
    const int channels = take(4);
    if (channels != 1 && channels != 2)
        throw refuse("not mono or stereo");
    AudioFormat format;
    format.codec = Codec::Aac;
    format.aacConfig = config.toByteArray();
    format.channels = channels;
    format.sampleRate = rate;
    return format;
}

} // namespace vexmira::mirror
