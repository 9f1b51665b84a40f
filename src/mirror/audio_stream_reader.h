#pragma once

#include "adb/adb_stream.h"
#include "mirror/audio_stream_parser.h"
#include "mirror/video_packet.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace vexmira::mirror {

// Reads the audio socket: the codec header, then packets.
//
// The socket's bytes never wait for the main thread: the stream is delivered to a pipe
// (AdbStream::deliverToPipe), and they are parsed where they come off the link (the link's
// thread, or the main thread for a link that stays there). A packet sink set with
// setPacketSink() gets each data packet right there; the main thread's readers below get
// every packet, in the same order, through a locked queue.
//
// Threads: the reader is made, read and destroyed on the main thread, one reader at a time;
// the sink is called on the parsing thread. The parsing state is behind one mutex, shared
// with the pipe's listener (which may outlive the reader and then does nothing).
class AudioStreamReader {
public:
    // Gets a data packet (never the configuration) and when its last bytes came off the link
    // (steady clock, microseconds). Called on the parsing thread, under the reader's lock: it
    // must hand the packet on and return (no waiting, no call back into the reader).
    using PacketSink = std::function<void(const VideoPacket &packet, qint64 receivedUs)>;

    explicit AudioStreamReader(adb::AdbStreamPtr stream);
    ~AudioStreamReader();
    AudioStreamReader(const AudioStreamReader &) = delete;
    AudioStreamReader &operator=(const AudioStreamReader &) = delete;

    // The codec header; std::nullopt when the socket ends before its 4 bytes.
    QCoro::Task<std::optional<AudioCodecHeader>> readCodecHeader();
    // The next packet; std::nullopt when the socket ends between packets. Call only after a
    // header that streams(). Fails with vexmira::Error when it ends inside a packet or a
    // header announces an oversized payload.
    QCoro::Task<std::optional<VideoPacket>> readPacket();
    // Drops everything until the socket ends (after a header that does not stream, or once
    // the player gave up): an unread stream would hold back the phone's sender of it.
    QCoro::Task<void> drain();

    // Main thread. From now on each data packet goes to `sink` as it is parsed; the ones
    // parsed already and not yet read here go to it first, before this returns, so it sees
    // them all in order. An empty sink ends that. readPacket() still returns every packet.
    void setPacketSink(PacketSink sink);

    const adb::AdbStreamPtr &stream() const { return _stream; }

private:
    struct Parsing;

    adb::AdbStreamPtr _stream;
    std::shared_ptr<Parsing> _parsing;
};

} // namespace vexmira::mirror
