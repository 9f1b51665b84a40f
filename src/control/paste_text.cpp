#include "control/paste_text.h"

namespace vexmira::control {

namespace {

bool isDroppedAtEnd(QChar c)
{
    return c == u'\n' || c == u'\r' || c == u'\0' || c == QChar(0x2028) || c == QChar(0x2029);
}

} // namespace

QString cleanPasteTextEnd(const QString &text)
{
    qsizetype end = text.size();
    while (end > 0 && isDroppedAtEnd(text.at(end - 1)))
        --end;
    return text.left(end);
}

} // namespace vexmira::control
