#pragma once
// The key=value words of the mirroring server's command line.

#include <QString>
#include <QStringList>

#include <optional>

namespace vexmira::phonesim {

struct ServerOptions {
    QString logLevel = QStringLiteral("debug");
    int maxSize = 0;                // 0: no limit
    int maxFps = 0;                 // 0: no limit
    int lockVideoOrientation = -1;
    bool tunnelForward = false;
    int displayId = 0;
    bool sendDeviceMeta = true;
    bool sendDummyByte = true;
    bool sendFrameMeta = true;
    bool sendCodecMeta = true;
    bool powerOn = true;
    std::optional<uint32_t> scid;   // 31 bits, given in hexadecimal
    QString videoCodec = QStringLiteral("h264");
    int videoBitRate = 8000000;
    QString videoCodecOptions;
    QString videoEncoder;
    bool audio = true;
    QString audioCodec = QStringLiteral("opus");
    int audioBitRate = 128000;
    QString audioSource = QStringLiteral("output");
    bool video = true;
    bool control = true;
    bool clipboardAutosync = true; // report every change of the phone's clipboard

    // The abstract socket the server uses: "scrcpy_" and 8 hex digits of scid, or "scrcpy".
    QString socketName() const;

    // Parses the words after the version. Returns the error line the server prints for
    // the first bad word ("Unknown server option: KEY", "Invalid value for KEY: VALUE",
    // "Unsupported video codec: NAME"), or an empty text into `error`.
    static ServerOptions parse(const QStringList &words, QString &error);
};

} // namespace vexmira::phonesim
