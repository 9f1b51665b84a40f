#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace vexmira::mirror {

// What a mirroring session asks the phone for at a launch; ServerOptions::forSession turns it
// into the server's options.
struct SessionSettings {
    QString videoCodec = QStringLiteral("h264");
    int videoBitRate = 8000000;
    int maxSize = 1920;
    int maxFps = 30;
    int lockVideoOrientation = -1;
    int displayId = 0;
    bool powerOn = true;
    QString videoEncoder; // the phone's encoder by name; empty: the server picks one
    bool audio = false;   // the phone's sound
    bool aac = false;     // ... as AAC rather than Opus (the phone has no Opus encoder)
};

// The options of the scrcpy 2.6.1 server that a session sets, with the server's defaults as
// initial values. Every option left at its default is not written; the server keeps the
// defaults of all options not listed here (video on, control on, frame and codec meta on, the
// display as video source), and the video socket's format relies on them.
struct ServerOptions {
    QString logLevel = QStringLiteral("debug");
    int maxSize = 0;
    int maxFps = 0;
    int lockVideoOrientation = -1;
    bool tunnelForward = false;
    int displayId = 0;
    bool sendDeviceMeta = true;
    bool sendDummyByte = true;
    bool powerOn = true;
    std::optional<uint32_t> scid; // 31 bits; no default, so always written when set
    QString videoCodec = QStringLiteral("h264");
    int videoBitRate = 8000000;
    QString videoCodecOptions;
    QString videoEncoder; // the phone's encoder by name; empty: the server picks one
    bool audio = true;
    QString audioCodec = QStringLiteral("opus");
    int audioBitRate = 128000;
    QString audioSource = QStringLiteral("output");

    // A session's options: `settings` (by default at most 1920 pixels, 30 fps, no audio), no
    // device meta, no dummy byte, the given session id.
    static ServerOptions forSession(uint32_t scid, const SessionSettings &settings = {});
    // Sound on: the audio socket with Opus from the phone's output. Everything it sets is the
    // server's default, so it only takes `audio=false` away from the words.
    void forwardAudio();
    // A session id drawn uniformly from 0 to 2147483647.
    static uint32_t randomScid();

    // The options as key=value words, in table order, skipping those whose text is empty or
    // equals the default's text. Keys are the option names in snake case.
    QStringList toWords() const;
    // "localabstract:scrcpy_" + the session id as 8 lower-case hex digits ("localabstract:scrcpy"
    // without a session id).
    QString socketName() const;

    // `maxSize` -> "max_size".
    static QString snakeCase(const QString &key);
};

} // namespace vexmira::mirror
