#include "mirror/audio/audio_output.h"

#include "core/error.h"
#include "mirror/audio/jitter_buffer.h"
#include "mirror/audio/audio_decoder.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QMediaDevices>

#include <algorithm>
#include <cmath>
#include <ctime>

namespace vexmira::mirror::audio {

namespace {

constexpr int BytesPerFrame = JitterBuffer::Channels * int(sizeof(float));
// The output's own queue, kept small because it adds to the latency as much as the jitter
// buffer does. Qt's PulseAudio output keeps three quarters of the size asked: 30 ms asked
// gives 22.5 ms, topped up every 10 ms.
constexpr int OutputQueueMs = 30;
constexpr int FeedIntervalMs = 10;

// The calling thread's CPU time; 0 where the system has no per-thread clock.
double threadCpuMs()
{
#ifdef CLOCK_THREAD_CPUTIME_ID
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
#else
    return 0;
#endif
}

} // namespace

double AudioOutput::Lateness::observe(quint64 ptsUs, qint64 atUs)
{
    const qint64 offset = atUs - qint64(ptsUs);
    if (!_started || offset < _minOffsetUs) {
        _minOffsetUs = offset;
    } else {
        // The clocks may differ by up to 1000 ppm: the earliest offset is let rise that much.
        _minOffsetUs += (atUs - _lastUs) / 1000;
        _minOffsetUs = std::min(_minOffsetUs, offset);
    }
    _started = true;
    _lastUs = atUs;
    return double(offset - _minOffsetUs) / 1000.0;
}

void AudioOutput::DelayHistogram::add(double ms)
{
    const int step = std::clamp(int(ms * 2), 0, Steps);
    ++_counts[std::size_t(step)];
    ++_total;
}

double AudioOutput::DelayHistogram::percentile(double fraction) const
{
    if (_total == 0)
        return 0;
    const quint64 rank = std::max<quint64>(1, quint64(std::ceil(fraction * double(_total))));
    quint64 seen = 0;
    for (int step = 0; step <= Steps; ++step) {
        seen += _counts[std::size_t(step)];
        if (seen >= rank)
            return step / 2.0;
    }
    return Steps / 2.0;
}

AudioOutput::AudioOutput(Callbacks callbacks) : _callbacks(std::move(callbacks))
{
    // Children, so that they move to the audio thread with this object.
    _statsTimer.setParent(this);
    _statsTimer.setInterval(500);
    connect(&_statsTimer, &QTimer::timeout, this, &AudioOutput::publishStats);
    _feedTimer.setParent(this);
    _feedTimer.setTimerType(Qt::PreciseTimer);
    _feedTimer.setInterval(FeedIntervalMs);
    connect(&_feedTimer, &QTimer::timeout, this, &AudioOutput::feed);
}

AudioOutput::~AudioOutput()
{
    stop();
}

void AudioOutput::start(const AudioFormat &stream)
{
    stop();
    try {
        _decoder = std::make_unique<AudioDecoder>(stream);
    } catch (const std::exception &e) {
        fail(errorText(e));
        return;
    }
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    QAudioFormat format;
    format.setSampleRate(JitterBuffer::SampleRate);
    format.setChannelCount(JitterBuffer::Channels);
    format.setSampleFormat(QAudioFormat::Float);
    if (device.isNull() || !device.isFormatSupported(format)) {
        _decoder.reset();
        fail(device.isNull() ? QStringLiteral("No sound output device")
                                      : QStringLiteral("The sound output does not take 48 kHz stereo"));
        return;
    }
    _buffer = std::make_unique<JitterBuffer>();
    _sink = std::make_unique<QAudioSink>(device, format);
    _sink->setBufferSize(OutputQueueMs * JitterBuffer::SampleRate / 1000 * BytesPerFrame);
    connect(_sink.get(), &QAudioSink::stateChanged, this, &AudioOutput::onSinkStateChanged);
    // Pushed rather than pulled: Qt 6.4's pulling output takes 20 ms at a time only once as
    // much is free, which holds more in its queue than this does.
    _device = _sink->start();
    _stats = {};
    _mainLateness = {};
    _audioLateness = {};
    _handover = {};
    _lastFeedUs = -1;
    _statsTimer.start();
    _feedTimer.start();
    feed();
}

void AudioOutput::onSinkStateChanged()
{
    if (!_sink || _sink->error() == QAudio::NoError)
        return;
    if (_sink->error() == QAudio::UnderrunError)
        return; // the source never runs dry; a late read of the sound server is no failure
    const QString message = QStringLiteral("Sound output error %1").arg(int(_sink->error()));
    stop();
    fail(message);
}

void AudioOutput::fail(const QString &message)
{
    if (_callbacks.failed)
        _callbacks.failed(message);
}

void AudioOutput::feed()
{
    if (!_sink || !_device || !_buffer)
        return;
    // Whatever the output has room for: sound, or silence while the jitter buffer fills, so
    // the output never runs dry on its own account.
    const qint64 now = steadyMicroseconds();
    const qint64 gapUs = _lastFeedUs >= 0 ? now - _lastFeedUs : 0;
    _stats.feedGapMaxMs = std::max(_stats.feedGapMaxMs, double(gapUs) / 1000.0);
    // Later than the output's queue lasts: the sound server ran dry (Qt does not tell).
    if (gapUs > (OutputQueueMs * 3 / 4 + FeedIntervalMs) * 1000)
        ++_stats.lateTopUps;
    _lastFeedUs = now;
    const qsizetype frames = _sink->bytesFree() / BytesPerFrame;
    if (frames <= 0)
        return;
    _output.resize(std::size_t(frames) * JitterBuffer::Channels);
    // A top-up more than one interval late: this thread waited for a CPU.
    _buffer->read(_output.data(), std::size_t(frames), now, gapUs <= 2 * FeedIntervalMs * 1000);
    _device->write(reinterpret_cast<const char *>(_output.data()), frames * BytesPerFrame);
}

void AudioOutput::decode(const QByteArray &packet, quint64 ptsUs, qint64 receivedUs)
{
    if (!_decoder || !_buffer)
        return;
    const qint64 now = steadyMicroseconds();
    _stats.lateMaxMs = std::max(_stats.lateMaxMs, _mainLateness.observe(ptsUs, receivedUs));
    _stats.handoffMaxMs = std::max(_stats.handoffMaxMs, double(now - receivedUs) / 1000.0);
    _handover.add(_audioLateness.observe(ptsUs, now));
    _scratch.clear();
    if (_decoder->decode(packet, _scratch)) {
        _buffer->push(_scratch.data(), _scratch.size() / JitterBuffer::Channels, now);
        ++_stats.packets;
    } else {
        ++_stats.badPackets;
    }
}

void AudioOutput::publishStats()
{
    if (!_buffer || !_sink)
        return;
    const JitterBuffer::Stats s = _buffer->takeStats();
    const qsizetype queued = std::max<qsizetype>(0, _sink->bufferSize() - _sink->bytesFree());
    _stats.outputQueueMs = double(queued) / BytesPerFrame * 1000.0 / JitterBuffer::SampleRate;
    _stats.jitterMeanMs = s.meanWaitMs;
    _stats.jitterMaxMs = s.maxWaitMs;
    _stats.jitterMaxOnTimeMs = s.maxWaitOnTimeMs;
    _stats.marginMs = s.marginMs;
    _stats.latencyMs = s.meanWaitMs + _stats.outputQueueMs;
    _stats.maxLatencyMs = s.maxWaitMs + _stats.outputQueueMs;
    _stats.underruns = s.underruns;
    _stats.staleUnderruns = s.staleUnderruns;
    _stats.skips = s.skips;
    _stats.staleSkips = s.staleSkips;
    _stats.rate = s.rate;
    _stats.cpuMs = threadCpuMs();
    _stats.handoverP50Ms = _handover.percentile(0.50);
    _stats.handoverP99Ms = _handover.percentile(0.99);
    if (_callbacks.statsChanged)
        _callbacks.statsChanged(_stats);
    // The largest figures are per period.
    _stats.lateMaxMs = 0;
    _stats.handoffMaxMs = 0;
    _stats.feedGapMaxMs = 0;
}

void AudioOutput::stop()
{
    _statsTimer.stop();
    _feedTimer.stop();
    _device = nullptr;
    if (_sink) {
        disconnect(_sink.get(), nullptr, this, nullptr);
        _sink->stop();
    }
    _sink.reset();
    _buffer.reset();
    _decoder.reset();
}

SoundOutput *createAudioOutput(SoundOutput::Callbacks callbacks)
{
    return new AudioOutput(std::move(callbacks));
}

} // namespace vexmira::mirror::audio
