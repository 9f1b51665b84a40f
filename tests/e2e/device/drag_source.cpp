// A small X client that drags files, as a file manager does: a window titled "drag-source";
// a press inside it starts a drag of the files named on the command line (text/uri-list; an
// argument with "://" in it is taken as a URL as it is). Prints "ready" once shown,
// "dropped ACTION" when the drag ends as the source saw it (the last answer of the target
// under the pointer), and "finished ACCEPTED ACTION" when the target says it is done with
// the drop (XdndFinished: whether it took the drop, and the action it performed, "none" when
// it did not). Like a file manager it stays running after the drop, so the target can still
// ask for the data; the caller ends it.
#include <QAbstractNativeEventFilter>
#include <QDrag>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QUrl>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

xcb_connection_t *connection()
{
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

xcb_atom_t atom(const char *name)
{
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(connection(), xcb_intern_atom(connection(), 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return a;
}

// Reports the target's XdndFinished; Qt itself keeps only that the target is done.
class FinishedReporter : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
            return false;
        const auto *m = static_cast<const xcb_client_message_event_t *>(message);
        if (m->type != _finished)
            return false;
        const xcb_atom_t action = m->data.data32[2];
        const char *name = action == _copy ? "copy" : action == _move ? "move" : action == xcb_atom_t(XCB_ATOM_NONE) ? "none" : "other";
        std::printf("finished %u %s\n", m->data.data32[1] & 1u, name);
        std::fflush(stdout);
        return false;
    }

private:
    const xcb_atom_t _finished = atom("XdndFinished");
    const xcb_atom_t _copy = atom("XdndActionCopy");
    const xcb_atom_t _move = atom("XdndActionMove");
};

class DragSource : public QRasterWindow {
public:
    explicit DragSource(QList<QUrl> urls) : _urls(std::move(urls)) {}

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(QRect(QPoint(), size()), QColor(0x22, 0x88, 0x44)); }
    void mousePressEvent(QMouseEvent *) override
    {
        auto *drag = new QDrag(this);
        auto *mime = new QMimeData;
        mime->setUrls(_urls);
        drag->setMimeData(mime);
        const Qt::DropAction action = drag->exec(Qt::CopyAction);
        // The drop message may still sit in the connection's buffer: out with it before the
        // caller hears of the drop (and perhaps ends this program).
        xcb_flush(connection());
        std::printf("dropped %d\n", int(action));
        std::fflush(stdout);
    }

private:
    QList<QUrl> _urls;
};

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    FinishedReporter finished;
    app.installNativeEventFilter(&finished);
    QList<QUrl> urls;
    for (const QString &arg : app.arguments().mid(1))
        urls << (arg.contains(QLatin1String("://")) ? QUrl(arg) : QUrl::fromLocalFile(arg));
    DragSource window(urls);
    window.setTitle(QStringLiteral("drag-source"));
    window.setGeometry(900, 100, 120, 120);
    window.show();
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
