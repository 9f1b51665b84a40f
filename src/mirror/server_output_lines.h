#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

namespace vexmira::mirror {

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
