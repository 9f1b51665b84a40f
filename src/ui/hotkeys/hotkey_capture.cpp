#include "ui/hotkeys/hotkey_capture.h"

#include <QHash>
#include <QStringList>

namespace vexmira::ui {

namespace {

QString namedKey(int qtKey)
{
    static const QHash<int, QString> names{
        {Qt::Key_Up, QStringLiteral("ArrowUp")},       {Qt::Key_Down, QStringLiteral("ArrowDown")},
        {Qt::Key_Left, QStringLiteral("ArrowLeft")},   {Qt::Key_Right, QStringLiteral("ArrowRight")},
        {Qt::Key_Escape, QStringLiteral("Escape")},    {Qt::Key_Return, QStringLiteral("Enter")},
        {Qt::Key_Enter, QStringLiteral("Enter")},      {Qt::Key_Tab, QStringLiteral("Tab")},
        {Qt::Key_Backtab, QStringLiteral("Tab")},      {Qt::Key_Backspace, QStringLiteral("Backspace")},
        {Qt::Key_Delete, QStringLiteral("Delete")},    {Qt::Key_Insert, QStringLiteral("Insert")},
        {Qt::Key_Home, QStringLiteral("Home")},        {Qt::Key_End, QStringLiteral("End")},
        {Qt::Key_PageUp, QStringLiteral("PageUp")},    {Qt::Key_PageDown, QStringLiteral("PageDown")},
        {Qt::Key_Print, QStringLiteral("PrintScreen")}, {Qt::Key_Pause, QStringLiteral("Pause")},
        {Qt::Key_CapsLock, QStringLiteral("CapsLock")}, {Qt::Key_NumLock, QStringLiteral("NumLock")},
        {Qt::Key_ScrollLock, QStringLiteral("ScrollLock")}, {Qt::Key_Menu, QStringLiteral("ContextMenu")},
        {Qt::Key_Control, QStringLiteral("Control")},  {Qt::Key_Meta, QStringLiteral("Meta")},
        {Qt::Key_Super_L, QStringLiteral("Meta")},     {Qt::Key_Super_R, QStringLiteral("Meta")},
        {Qt::Key_Shift, QStringLiteral("Shift")},      {Qt::Key_Alt, QStringLiteral("Alt")},
        {Qt::Key_AltGr, QStringLiteral("AltGraph")},
    };
    if (const auto it = names.constFind(qtKey); it != names.constEnd())
        return *it;
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F35)
        return QStringLiteral("F%1").arg(qtKey - Qt::Key_F1 + 1);
    return {};
}

} // namespace

QString HotkeyCapture::keyValue(int qtKey, const QString &text)
{
    const QString named = namedKey(qtKey);
    if (!named.isEmpty())
        return named;
    if (text.size() == 1 && text.at(0).isPrint())
        return text;
    if (text.size() == 2 && text.at(0).isHighSurrogate())
        return text;
    // With Ctrl held the text is a control character; the key code still names the key.
    if (qtKey >= 0x20 && qtKey <= 0xff && qtKey != 0x7f)
        return QString(QChar(qtKey)).toLower();
    return {};
}

QString HotkeyCapture::acceleratorFor(Qt::KeyboardModifiers modifiers, const QString &key)
{
    if (key.isEmpty())
        return {};
    QStringList parts;
    if (modifiers & Qt::MetaModifier)
        parts << QStringLiteral("Super");
    if (modifiers & Qt::ControlModifier)
        parts << QStringLiteral("Ctrl");
    if (modifiers & Qt::AltModifier)
        parts << QStringLiteral("Alt");
    if (modifiers & Qt::ShiftModifier)
        parts << QStringLiteral("Shift");

    QString main;
    static const QStringList kept{QStringLiteral("ArrowUp"), QStringLiteral("ArrowDown"),
                                  QStringLiteral("ArrowLeft"), QStringLiteral("ArrowRight"),
                                  QStringLiteral("Escape")};
    if (key == QLatin1String(" ")) {
        main = QStringLiteral("Space");
    } else if (key.size() == 1 || (key.size() == 2 && key.at(0).isHighSurrogate())) {
        main = key.toUpper();
    } else if (const auto it = std::find_if(kept.begin(), kept.end(),
                                            [&](const QString &k) { return k.compare(key, Qt::CaseInsensitive) == 0; });
               it != kept.end()) {
        main = *it;
    } else if (key == QLatin1String("Control")) {
        main = QStringLiteral("Ctrl");
    } else if (key == QLatin1String("Meta")) {
        main = QStringLiteral("Super");
    } else {
        main = key.left(1).toUpper() + key.mid(1);
    }
    static const QStringList modifierNames{QStringLiteral("Super"), QStringLiteral("Ctrl"),
                                           QStringLiteral("Alt"), QStringLiteral("Shift")};
    if (modifierNames.contains(main))
        return {};
    parts << main;
    return parts.join(QLatin1Char('+'));
}

QString HotkeyCapture::capture(int key, int modifiers, const QString &text) const
{
    return acceleratorFor(Qt::KeyboardModifiers(modifiers), keyValue(key, text));
}

} // namespace vexmira::ui
