#pragma once
// One stream's chunks, handed from the link's thread to a consumer on another thread.

#include <QByteArray>
#include <QtGlobal>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace vexmira::adb {

// The receiving half of an AdbStream whose bytes do not go through the main thread (the
// phone's sound, for one): the link's thread pushes each WRTE payload here as it comes off
// the link, and the consumer takes them on whatever thread it runs, without waiting for the
// main thread. Made by AdbStream::deliverToPipe().
//
// Flow control is the stream's own, unchanged: the chunk at the head of the queue is
// acknowledged as it gets there, every later one only once the chunk before it was taken.
// A consumer that stops taking holds back its own stream's sender and nobody else.
//
// Threads: push(), end() and dropFurther() on the link's thread (or, for a link read on the
// main thread, the main thread); take() and ended() on the consumer's thread, one consumer.
// Every member is behind one mutex; the listener and the acknowledgements run without it.
class StreamPipe {
public:
    struct Chunk {
        QByteArray data;
        qint64 arrivedUs = 0; // steady clock, when it came off the link
    };
    // Sends the OKAY for a chunk of `bytes`; called on any thread, never under the lock.
    using Acknowledge = std::function<void(qsizetype bytes)>;
    // Something changed (a chunk arrived, the stream ended): called on the pushing thread,
    // never under the lock. It may take() at once.
    using Listener = std::function<void()>;

    StreamPipe(Acknowledge acknowledge, Listener listener);

    // The steady clock chunks are stamped with (`arrivedUs`), in microseconds.
    static qint64 nowUs()
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    struct Pushed {
        // False when the phone sent beyond the window this side offered, `receiveWindow`
        // bytes (0: one WRTE); the chunk is then not queued.
        bool accepted = true;
        // The OKAY to send now (acknowledge()), when not negative.
        qsizetype acknowledgeBytes = -1;
    };
    // Link side. Queues a chunk (dropped, still acknowledged, after dropFurther()). Calls out
    // to nobody, so it may run under the caller's lock: the caller then sends the
    // acknowledgement and calls notify().
    Pushed push(QByteArray chunk, qint64 arrivedUs, uint32_t receiveWindow);
    void acknowledge(qsizetype bytes) const { _acknowledge(bytes); }
    // Takes over the chunks an AdbStream had queued before its bytes went to this pipe; the
    // first of them was acknowledged, `unacknowledged` of the others not yet. No listener call.
    void adopt(std::deque<QByteArray> chunks, qsizetype unacknowledged, qint64 arrivedUs);
    // No chunk comes after the ones queued.
    void end();
    // This side closed the stream: chunks that arrive from now on are dropped (acknowledged).
    void dropFurther();
    // Calls the listener (after adopt(), on the thread that takes over).
    void notify();

    // Consumer side. The next chunk; nothing when none is queued (see ended()).
    std::optional<Chunk> take();
    // True once end() was called and every chunk was taken.
    bool ended() const;

private:
    mutable std::mutex _mutex;
    std::deque<Chunk> _chunks;         // the head is acknowledged
    int64_t _unacknowledgedBytes = 0;  // behind the head, OKAY held back
    qsizetype _unacknowledgedChunks = 0;
    bool _ended = false;
    bool _dropping = false;
    const Acknowledge _acknowledge;
    const Listener _listener;
};

} // namespace vexmira::adb
