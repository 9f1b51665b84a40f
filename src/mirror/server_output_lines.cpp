#include "mirror/server_output_lines.h"

namespace vexmira::mirror {

QStringList ServerOutputLines::feed(QByteArrayView bytes)
{
    _partial += _decoder.decode(bytes);
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype lf; (lf = _partial.indexOf(QLatin1Char('\n'), start)) >= 0; start = lf + 1)
        lines << _partial.mid(start, lf - start);
    _partial.remove(0, start);
    return lines;
}

QStringList ServerOutputLines::finish()
{
    _partial += _decoder.decode(QByteArrayView());
    if (_partial.isEmpty())
        return {};
    return {std::exchange(_partial, QString())};
}

} // namespace vexmira::mirror
