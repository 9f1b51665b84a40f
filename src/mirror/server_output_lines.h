#pragma once

#include "core/error.h"

#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

namespace vexmira::mirror {

// The server's failures the user can act on, recognised in its output as each line arrives.
enum class ServerProblem {
    None,
    InjectionRefused,   // "... requires ... the INJECT_EVENTS permission": a maker's security
                        // switch ("USB debugging (Security settings)") is off
    OpusUnavailable,    // "Failed to initialize audio/opus": the phone has no Opus encoder
    AudioNeedsUnlock,   // Android 11 starts capturing sound only with the screen unlocked
    VideoEncoderFailed, // the video encoder failed or was not found; another one may work
};

// The problem a line of the server's output reports, or None.
ServerProblem recogniseServerProblem(QStringView line);
// The kind an Error reporting `problem` carries (Generic for None).
ErrorKind errorKindOf(ServerProblem problem);
// The encoder a line of the server's encoder list names ("--video-encoder=NAME"), or empty.
QString listedVideoEncoder(QStringView line);

// Cuts the server's output into lines: UTF-8 (a character split across reads is joined),
// one line per line feed, the line feed dropped; text after the last line feed waits for
// the next read.
class ServerOutputLines {
public:
    // The lines completed by these bytes, in order.
    QStringList feed(QByteArrayView bytes);
    // At the end of the output: the unfinished last line, if any, so that nothing is lost.
    QStringList finish();

private:
    QStringDecoder _decoder{QStringDecoder::Utf8};
    QString _partial;
};

} // namespace vexmira::mirror
