#include "ui/window_contents.h"

#include "ui/models/state_file.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>

namespace vexmira::ui {
namespace {

QVariantMap placeOf(const QQuickItem *item)
{
    const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    const QPoint origin = item->window() ? item->window()->position() : QPoint();
    return {{QStringLiteral("x"), qRound(r.x()) + origin.x()},
            {QStringLiteral("y"), qRound(r.y()) + origin.y()},
            {QStringLiteral("width"), qRound(r.width())},
            {QStringLiteral("height"), qRound(r.height())}};
}

// The text a user reads on `item`: a Text (Label), TextEdit (TextArea) or TextInput
// (TextField). Controls draw their texts and placeholders through such children, so a
// control's own "text" property is not read twice.
QString shownText(const QQuickItem *item)
{
    for (const QMetaObject *m = item->metaObject(); m; m = m->superClass()) {
        const QByteArray name(m->className());
        if (name == "QQuickText" || name == "QQuickTextEdit" || name == "QQuickTextInput")
            return item->property("text").toString().trimmed();
    }
    return {};
}

} // namespace

void WindowContents::exposeWhenTesting(QObject *parent)
{
    if (qEnvironmentVariableIsEmpty("VEXMIRA_STATE_FILE"))
        return;
    StateFile::expose(QStringLiteral("window"), new WindowContents(parent));
}

WindowContents::WindowContents(QObject *parent) : QObject(parent)
{
    _timer.setInterval(200);
    connect(&_timer, &QTimer::timeout, this, &WindowContents::look);
    _timer.start();
}

void WindowContents::look()
{
    QVariantList texts;
    QVariantMap items;
    QVariantMap video;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        auto *quick = qobject_cast<QQuickWindow *>(window);
        if (!quick || !quick->isVisible())
            continue;
        visit(quick->contentItem(), quick->title(), texts, items, video);
    }
    if (texts == _texts && items == _items && video == _video)
        return;
    _texts = texts;
    _items = items;
    _video = video;
    Q_EMIT changed();
}

void WindowContents::visit(QQuickItem *item, const QString &window, QVariantList &texts, QVariantMap &items,
                           QVariantMap &video) const
{
    // isVisible() is the effective visibility: an item under a hidden parent is not shown.
    if (!item->isVisible() || item->opacity() <= 0.01)
        return;
    // Named, not included: this aid knows only Qt Quick items.
    if (item->inherits("vexmira::mirror::VideoSurface")) {
        const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        video = {{QStringLiteral("x"), r.x()}, {QStringLiteral("y"), r.y()},
                 {QStringLiteral("width"), r.width()}, {QStringLiteral("height"), r.height()}};
    }
    if (!item->objectName().isEmpty()) {
        QVariantMap place = placeOf(item);
        place.insert(QStringLiteral("enabled"), item->isEnabled());
        items.insert(item->objectName(), place);
    }
    const QString text = shownText(item);
    if (!text.isEmpty() && item->width() > 0 && item->height() > 0) {
        QVariantMap entry = placeOf(item);
        entry.insert(QStringLiteral("text"), text);
        entry.insert(QStringLiteral("name"), item->objectName());
        entry.insert(QStringLiteral("window"), window);
        texts << entry;
    }
    for (QQuickItem *child : item->childItems())
        visit(child, window, texts, items, video);
}

} // namespace vexmira::ui
