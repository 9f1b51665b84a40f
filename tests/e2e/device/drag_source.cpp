// A small X client that drags files, as a file manager does: a window titled "drag-source";
// a press inside it starts a drag of the files named on the command line (text/uri-list).
// Prints "ready" once shown and "dropped ACTION" when a drag ends.
#include <QDrag>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QUrl>

#include <cstdio>

namespace {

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
    QList<QUrl> urls;
    for (const QString &path : app.arguments().mid(1))
        urls << QUrl::fromLocalFile(path);
    DragSource window(urls);
    window.setTitle(QStringLiteral("drag-source"));
    window.setGeometry(900, 100, 120, 120);
    window.show();
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
