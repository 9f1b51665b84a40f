#include "mirror/audio_stream_reader.h"

#include "core/async/thread_notifier.h"
#include "core/async/wait_queue.h"

#include <deque>
#include <exception>
#include <mutex>

namespace vexmira::mirror {

struct AudioStreamReader::Parsing {
    struct Item {
        VideoPacket packet;
        qint64 receivedUs = 0;
    };

    std::mutex mutex;
    std::shared_ptr<adb::StreamPipe> pipe;
    AudioStreamParser parser;
    std::optional<AudioCodecHeader> header;
    std::deque<Item> packets;       // parsed, not yet read on the main thread
    std::exception_ptr failure;     // the parser's; nothing is parsed after it
    bool ended = false;             // the socket ended and everything in it was parsed
    bool dropping = false;          // drain(): chunks are taken and dropped
    PacketSink sink;
    async::WaitQueue arrived;       // main thread only
    // Wakes the main thread's reader; lives there, goes with deleteLater() from any thread.
    std::shared_ptr<async::ThreadNotifier> toMain;

    // Parsing thread: takes and parses whatever the pipe holds.
    void takeChunks()
    {
        std::lock_guard lock(mutex);
        if (!pipe)
            return;
        bool changed = false;
        while (std::optional<adb::StreamPipe::Chunk> chunk = pipe->take()) {
            if (dropping || failure)
                continue;
            changed = true;
            try {
                parse(chunk->data, chunk->arrivedUs);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        if (pipe->ended() && !ended) {
            ended = true;
            changed = true;
            try {
                if (!dropping && !failure && header && header->streams())
                    parser.finish();
            } catch (...) {
                failure = std::current_exception();
            }
        }
        if (changed)
            toMain->notify();
    }

    void parse(const QByteArray &bytes, qint64 arrivedUs)
    {
        if (header && !header->streams())
            return; // nothing follows such a header; stray bytes are ignored
        parser.feed(bytes);
        if (!header) {
            header = parser.takeCodecHeader();
            if (!header || !header->streams())
                return;
        }
        while (std::optional<VideoPacket> packet = parser.nextPacket()) {
            if (sink && !packet->isConfiguration())
                sink(*packet, arrivedUs);
            packets.push_back({std::move(*packet), arrivedUs});
        }
    }

};

AudioStreamReader::AudioStreamReader(adb::AdbStreamPtr stream)
    : _stream(std::move(stream)), _parsing(std::make_shared<Parsing>())
{
    std::weak_ptr<Parsing> weak = _parsing;
    _parsing->toMain = std::shared_ptr<async::ThreadNotifier>(new async::ThreadNotifier([weak] {
        if (std::shared_ptr<Parsing> parsing = weak.lock())
            parsing->arrived.wakeAll();
    }), [](async::ThreadNotifier *n) { n->deleteLater(); });
    std::shared_ptr<adb::StreamPipe> pipe = _stream->deliverToPipe([weak] {
        if (std::shared_ptr<Parsing> parsing = weak.lock())
            parsing->takeChunks();
    });
    {
        std::lock_guard lock(_parsing->mutex);
        _parsing->pipe = std::move(pipe);
    }
    // What came before the pipe was there.
    _parsing->takeChunks();
}

AudioStreamReader::~AudioStreamReader()
{
    std::lock_guard lock(_parsing->mutex);
    _parsing->sink = nullptr;
}

QCoro::Task<std::optional<AudioCodecHeader>> AudioStreamReader::readCodecHeader()
{
    const std::shared_ptr<Parsing> parsing = _parsing;
    for (;;) {
        {
            std::lock_guard lock(parsing->mutex);
            if (parsing->header)
                co_return parsing->header;
            if (parsing->failure)
                std::rethrow_exception(parsing->failure);
            if (parsing->ended)
                co_return std::nullopt;
        }
        co_await parsing->arrived.wait();
    }
}

QCoro::Task<std::optional<VideoPacket>> AudioStreamReader::readPacket()
{
    const std::shared_ptr<Parsing> parsing = _parsing;
    for (;;) {
        {
            std::lock_guard lock(parsing->mutex);
            if (!parsing->packets.empty()) {
                VideoPacket packet = std::move(parsing->packets.front().packet);
                parsing->packets.pop_front();
                co_return packet;
            }
            if (parsing->failure)
                std::rethrow_exception(parsing->failure);
            if (parsing->ended)
                co_return std::nullopt;
        }
        co_await parsing->arrived.wait();
    }
}

QCoro::Task<void> AudioStreamReader::drain()
{
    const std::shared_ptr<Parsing> parsing = _parsing;
    for (;;) {
        {
            std::lock_guard lock(parsing->mutex);
            parsing->dropping = true;
            parsing->sink = nullptr;
            parsing->packets.clear();
            if (parsing->ended)
                co_return;
        }
        co_await parsing->arrived.wait();
    }
}

void AudioStreamReader::setPacketSink(PacketSink sink)
{
    std::lock_guard lock(_parsing->mutex);
    if (_parsing->dropping)
        return;
    _parsing->sink = std::move(sink);
    if (!_parsing->sink)
        return;
    for (const Parsing::Item &item : _parsing->packets) {
        if (!item.packet.isConfiguration())
            _parsing->sink(item.packet, item.receivedUs);
    }
}

} // namespace vexmira::mirror
