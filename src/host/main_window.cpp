#include "host/main_window.h"

#include "host/application_record.h"
#include "host/window_platform.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>

namespace vexmira::host {

MainWindow::MainWindow(QQmlEngine *engine, QWindow *parent)
    : QQuickView(engine, parent)
    , _platform(WindowPlatform::create())
{
    setObjectName(MainWindowConfig::label);
    setTitle(MainWindowConfig::title);
    setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    // A window with an alpha channel, cleared to transparent: where the interface paints
    // nothing, the desktop shows through.
    QSurfaceFormat surface = format();
    surface.setAlphaBufferSize(8);
    setFormat(surface);
    setColor(Qt::transparent);
    setResizeMode(QQuickView::SizeRootObjectToView);
    resize(MainWindowConfig::innerSize);
    setMinimumSize(MainWindowConfig::minimumSize);
    setIcon(QIcon(QStringLiteral(":/vexmira/host/resources/vexmira-256.png")));
    // Taken on the render thread: a queued hop to the main thread would add whatever the main
    // thread is busy with (often the sync of the next frame) to the moment reported.
    connect(this, &QQuickWindow::frameSwapped, this, [this] {
        if (!_firstFrameSeen.exchange(true))
            emit firstFrameShown();
    }, Qt::DirectConnection);
}

MainWindow::~MainWindow() = default;

void MainWindow::setCloseMinimizes(bool minimize)
{
    _closeMinimizes = minimize;
    _platform->setSkipTaskbar(this, !minimize);
}

void MainWindow::showAndFocus()
{
    // Each step is tried on its own; neither can fail loudly in Qt.
    if (!isVisible())
        show();
    if (!isActive() && !(windowStates() & Qt::WindowMinimized)) {
        raise();
        requestActivate();
    }
}

bool MainWindow::isAlwaysOnTop() const
{
    return flags().testFlag(Qt::WindowStaysOnTopHint);
}

void MainWindow::setAlwaysOnTop(bool onTop)
{
    if (isAlwaysOnTop() != onTop)
        setFlag(Qt::WindowStaysOnTopHint, onTop);
}

bool MainWindow::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::Close:
        event->ignore();
        if (_closeMinimizes)
            showMinimized();
        else
            hide();
        emit closeIntercepted();
        return true;
    case QEvent::Show:
        // Sent before the window is mapped: the window manager drops _NET_WM_STATE when a
        // window is withdrawn, so the hint is written again for every show.
        _platform->setSkipTaskbar(this, !_closeMinimizes);
        break;
    default:
        break;
    }
    return QQuickView::event(event);
}

} // namespace vexmira::host
