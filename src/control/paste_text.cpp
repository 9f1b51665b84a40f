#include "control/paste_text.h"

#include <algorithm>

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

namespace vexmira::control {

bool isAsciiText(const QString &text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

PastePlan planPaste(const QString &text, int sdk, bool preferInject)
{
    const bool ascii = isAsciiText(text);
    // Counted as the message carries it, UTF-8 (up to three bytes a UTF-16 unit), without
    // converting a short text.
    if (text.size() * 3 > MaxPasteTextBytes && text.toUtf8().size() > MaxPasteTextBytes)
        return {PasteRoute::Refused, true};
    const bool oldPhone = sdk > 0 && sdk < PasteKeyMinSdk;
    if (ascii && (preferInject || oldPhone))
        return {PasteRoute::Inject};
    if (oldPhone)
        return {PasteRoute::Refused};
    return {PasteRoute::Clipboard};
}

} // namespace vexmira::control
