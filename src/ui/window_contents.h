#pragma once
// A developer aid for whole-program tests: what the program's windows show, as text.

#include <QObject>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

class QQuickItem;

namespace vexmira::ui {

// Every text drawn in the program's Qt Quick windows (labels, buttons, fields, their
// placeholders, open menus, dialogs and tooltips), each with where it is, so that a test can
// read what a user reads and click what a user clicks. Exposed as "window" in
// VEXMIRA_STATE_FILE, and only there: without the variable none is made. Looked at every
// 200 ms; the state changes only when what is shown does. Main thread.
class WindowContents : public QObject {
    Q_OBJECT
    // [{"text", "name", "x", "y", "width", "height", "window"}, ...] in screen coordinates
    // (logical pixels), in the items' order; only items that are visible and not fully
    // transparent ("name": the item's objectName, often empty).
    Q_PROPERTY(QVariantList texts READ texts NOTIFY changed)
    // Named items ({objectName: {"x", "y", "width", "height", "enabled"}}), visible ones only.
    Q_PROPERTY(QVariantMap items READ items NOTIFY changed)
    // The phone's picture as the video container lays it out: {"x", "y", "width", "height"}
    // in its window's logical pixels, unrounded (what pointer input is mapped with); {} while
    // none is shown.
    Q_PROPERTY(QVariantMap video READ video NOTIFY changed)
public:
    // Makes one, owned by `parent`, when VEXMIRA_STATE_FILE is set.
    static void exposeWhenTesting(QObject *parent);

    QVariantList texts() const { return _texts; }
    QVariantMap items() const { return _items; }
    QVariantMap video() const { return _video; }

Q_SIGNALS:
    void changed();

private:
    explicit WindowContents(QObject *parent);
    void look();
    void visit(QQuickItem *item, const QString &window, QVariantList &texts, QVariantMap &items,
               QVariantMap &video) const;

    QTimer _timer;
    QVariantList _texts;
    QVariantMap _items;
    QVariantMap _video;
};

} // namespace vexmira::ui
