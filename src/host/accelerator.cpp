/*
 * Turns a typed hotkey text into modifier bits plus one canonical key, and writes that pair back
 * as text in a fixed order. Parsing splits at "+", looks up the parts before the last as modifiers
 * and hands the last one to the key lookup; a single part that fails makes the whole text fail.
 * Both lookups fold synonyms into one value, so different spellings of a combination compare equal
 * and give the same canonical text.
 */
#include "host/accelerator.h"

#include <QHash>
#include <QStringList>

namespace vexmira::host {

namespace {

std::optional<unsigned> modifierFor(const QString &lower)
{
    static const QHash<QString, unsigned> names{
        {QStringLiteral("super"), Accelerator::Super},   {QStringLiteral("meta"), Accelerator::Super},
        {QStringLiteral("cmd"), Accelerator::Super},     {QStringLiteral("command"), Accelerator::Super},
        {QStringLiteral("win"), Accelerator::Super},     {QStringLiteral("ctrl"), Accelerator::Ctrl},
        {QStringLiteral("control"), Accelerator::Ctrl},  {QStringLiteral("alt"), Accelerator::Alt},
        {QStringLiteral("option"), Accelerator::Alt},    {QStringLiteral("shift"), Accelerator::Shift},
    };
    const auto it = names.constFind(lower);
    if (it == names.constEnd())
        return std::nullopt;
    return *it;
}

std::optional<QString> keyFor(const QString &text)
{
    // The second test admits one character outside the 16-bit range, which QString stores as a
    // surrogate pair of size 2.
    if (text.size() == 1 || (text.size() == 2 && text.at(0).isHighSurrogate())) {
        const QChar c = text.at(0);
        // A lone blank or control character names no key; the space bar has to be written as
        // Space.
        if (!c.isHighSurrogate() && (c.isSpace() || !c.isPrint()))
            return std::nullopt;
        return text.toUpper();
    }
    static const QHash<QString, QString> names = [] {
        QHash<QString, QString> n;
        for (const char *name : {"Space", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight",
                                 "Escape", "Enter", "Tab", "Backspace", "Delete", "Insert",
                                 "Home", "End", "PageUp", "PageDown", "PrintScreen", "Pause"})
            n.insert(QString::fromLatin1(name).toLower(), QString::fromLatin1(name));
        n.insert(QStringLiteral("up"), QStringLiteral("ArrowUp"));
        n.insert(QStringLiteral("down"), QStringLiteral("ArrowDown"));
        n.insert(QStringLiteral("left"), QStringLiteral("ArrowLeft"));
        n.insert(QStringLiteral("right"), QStringLiteral("ArrowRight"));
        n.insert(QStringLiteral("esc"), QStringLiteral("Escape"));
        n.insert(QStringLiteral("return"), QStringLiteral("Enter"));
        n.insert(QStringLiteral("del"), QStringLiteral("Delete"));
        n.insert(QStringLiteral("plus"), QStringLiteral("+"));
        for (int i = 1; i <= 24; ++i)
            n.insert(QStringLiteral("f%1").arg(i), QStringLiteral("F%1").arg(i));
        // The lookup lower-cases its text, so "KeyQ" is found as "keyq" and gives "Q", the same
        // key as the bare letter.
        for (char c = 'a'; c <= 'z'; ++c)
            n.insert(QStringLiteral("key") + QLatin1Char(c), QString(QLatin1Char(c)).toUpper());
        for (char c = '0'; c <= '9'; ++c)
            n.insert(QStringLiteral("digit") + QLatin1Char(c), QString(QLatin1Char(c)));
        return n;
    }();
    const auto it = names.constFind(text.toLower());
    if (it == names.constEnd())
        return std::nullopt;
    return *it;
}

} // namespace

std::optional<Accelerator> Accelerator::parse(const QString &text)
{
    QStringList parts = text.split(QLatin1Char('+'));
    // "Ctrl++" names the "+" key: the split leaves two empty parts at the end.
    if (parts.size() >= 2 && parts.last().isEmpty() && parts.at(parts.size() - 2).isEmpty()) {
        parts.removeLast();
        // "Ctrl++" was split into "Ctrl", "" and ""; dropping one empty part and filling the other
        // leaves "Ctrl" and "+".
        parts.last() = QStringLiteral("+");
    }
    if (parts.isEmpty())
        return std::nullopt;
    Accelerator result;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        const std::optional<unsigned> modifier = modifierFor(parts.at(i).trimmed().toLower());
        // Testing the bit also catches synonyms: in "Cmd+Super+Q" both words give Super, so the
        // second is refused. An empty part, as in "Ctrl++Q", is no modifier and fails too.
        if (!modifier || (result.modifiers & *modifier))
            return std::nullopt;
        result.modifiers |= *modifier;
    }
    const QString last = parts.last() == QLatin1String("+") ? parts.last() : parts.last().trimmed();
    const std::optional<QString> key = keyFor(last);
    if (!key)
        return std::nullopt;
    result.key = *key;
    return result;
}

QString Accelerator::canonical() const
{
    // The order here is fixed, whatever order was typed: "shift+ctrl+q" comes out as
    // "Ctrl+Shift+Q".
    QStringList parts;
    if (modifiers & Super)
        parts << QStringLiteral("Super");
    if (modifiers & Ctrl)
        parts << QStringLiteral("Ctrl");
    if (modifiers & Alt)
        parts << QStringLiteral("Alt");
    if (modifiers & Shift)
        parts << QStringLiteral("Shift");
    parts << key;
    return parts.join(QLatin1Char('+'));
}

} // namespace vexmira::host
