#include "mirror/surface/video_surface.h"

#include "mirror/mirror_session.h"
#include "mirror/surface/rounded_rect_geometry.h"
#include "mirror/surface/yuv_material.h"

#include <QDateTime>
#include <QQuickWindow>
#include <QSGFlatColorMaterial>
#include <QSGGeometryNode>
#include <QSGImageNode>
#include <QSGRectangleNode>
#include <QSGRendererInterface>
#include <QSGTextureMaterial>
#include <QtQml/qqml.h>

#include <cstdio>
#include <memory>

namespace vexmira::mirror {

namespace {

constexpr double Border = VideoLayout::BorderWidth;
constexpr double Radius = VideoLayout::CornerRadius;

// The picture on GPU backends: a rounded shape showing the frame, from its planes where the
// backend can (converted in the fragment shader), else as an RGB texture converted on the CPU.
class PictureNode : public QSGGeometryNode {
public:
    PictureNode() : _geometry(QSGGeometry::defaultAttributes_TexturedPoint2D(), 0)
    {
        setGeometry(&_geometry);
        setMaterial(&_rgbMaterial);
        _rgbMaterial.setFiltering(QSGTexture::Linear);
        _rgbMaterial.setHorizontalWrapMode(QSGTexture::ClampToEdge);
        _rgbMaterial.setVerticalWrapMode(QSGTexture::ClampToEdge);
    }
    // Returns whether the frame goes to the GPU as its planes.
    bool setFrame(QQuickWindow *window, const VideoFrame &frame)
    {
        auto *rhi = static_cast<QRhi *>(window->rendererInterface()->getResource(
            window, QSGRendererInterface::RhiResource));
        if (YuvMaterial::canShow(frame, rhi) && _yuvMaterial.setFrame(rhi, frame)) {
            // The same material with the same plane textures: the renderer asks the shader
            // for them at every frame it draws, and their uploads go with that. Marking the
            // material dirty would only have the renderer rebuild its batches each frame.
            if (material() != &_yuvMaterial) {
                _rgbTexture.reset();
                _rgbMaterial.setTexture(nullptr);
                setMaterial(&_yuvMaterial);
                markDirty(DirtyMaterial);
            }
            return true;
        }
        _rgbTexture.reset(window->createTextureFromImage(frame.toImage()));
        _rgbMaterial.setTexture(_rgbTexture.get());
        setMaterial(&_rgbMaterial);
        markDirty(DirtyMaterial);
        return false;
    }
    // Filled again only when the shape changes, as that uploads the vertices anew.
    void setShape(const QRectF &rect, double radius)
    {
        if (rect == _rect && radius == _radius)
            return;
        _rect = rect;
        _radius = radius;
        rounded::fillTextured(_geometry, rect, radius);
        markDirty(DirtyGeometry);
    }

private:
    QSGGeometry _geometry;
    QRectF _rect;
    double _radius = -1;
    YuvMaterial _yuvMaterial;
    QSGTextureMaterial _rgbMaterial; // not the opaque one: the opacity of the layers above applies
    std::unique_ptr<QSGTexture> _rgbTexture;
};

class BorderNode : public QSGGeometryNode {
public:
    BorderNode() : _geometry(QSGGeometry::defaultAttributes_Point2D(), 0)
    {
        setGeometry(&_geometry);
        _material.setColor(QColor::fromRgba(VideoSurface::BorderColor));
        setMaterial(&_material);
    }
    void setShape(const QRectF &outer)
    {
        if (outer == _outer)
            return;
        _outer = outer;
        rounded::fillRing(_geometry, outer, Radius, Border);
        markDirty(DirtyGeometry);
    }

private:
    QSGGeometry _geometry;
    QRectF _outer;
    QSGFlatColorMaterial _material;
};

bool isSoftware(QQuickWindow *window)
{
    return window->rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
}

// Software backend: the picture as an image node, the border as four rectangles.
QSGNode *updateSoftware(QQuickWindow *window, QSGNode *root, const VideoFrame *newFrame,
                        const QRectF &outer)
{
    if (!root) {
        root = new QSGNode;
        QSGImageNode *image = window->createImageNode();
        image->setOwnsTexture(true);
        image->setFiltering(QSGTexture::Linear);
        root->appendChildNode(image);
        for (int i = 0; i < 4; ++i) {
            QSGRectangleNode *edge = window->createRectangleNode();
            edge->setColor(QColor::fromRgba(VideoSurface::BorderColor));
            root->appendChildNode(edge);
        }
    }
    auto *image = static_cast<QSGImageNode *>(root->firstChild());
    if (newFrame)
        image->setTexture(window->createTextureFromImage(newFrame->toImage()));
    image->setRect(outer.adjusted(Border, Border, -Border, -Border));
    const QRectF edges[4] = {{0, 0, outer.width(), Border},
                             {0, outer.height() - Border, outer.width(), Border},
                             {0, 0, Border, outer.height()},
                             {outer.width() - Border, 0, Border, outer.height()}};
    QSGNode *edge = image->nextSibling();
    for (const QRectF &r : edges) {
        static_cast<QSGRectangleNode *>(edge)->setRect(r);
        edge = edge->nextSibling();
    }
    return root;
}

// Sets *planes to whether a new frame went to the GPU as its planes.
QSGNode *updateGpu(QQuickWindow *window, QSGNode *root, const VideoFrame *newFrame,
                   const QRectF &outer, std::atomic<bool> *planes)
{
    if (!root) {
        root = new QSGNode;
        root->appendChildNode(new PictureNode);
        root->appendChildNode(new BorderNode);
    }
    auto *picture = static_cast<PictureNode *>(root->firstChild());
    auto *border = static_cast<BorderNode *>(root->lastChild());
    if (newFrame)
        *planes = picture->setFrame(window, *newFrame);
    // The picture is clipped to the border's inner edge.
    picture->setShape(outer.adjusted(Border, Border, -Border, -Border), Radius - Border);
    border->setShape(outer);
    return root;
}

} // namespace

VideoSurface::VideoSurface(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents, true);
    // Pointer input belongs to the video container around the surface.
    setAcceptedMouseButtons(Qt::NoButton);
    // Made inside a window's scene, this item's itemChange() saw no scene change.
    watchWindow(window());
}

VideoSurface::~VideoSurface()
{
    // Nobody is left to tell when the picture hides.
    if (_visibilityChanged)
        _visibilityChanged(true);
}

void VideoSurface::watchVisibility(std::function<void(bool)> changed)
{
    _visibilityChanged = std::move(changed);
    if (_visibilityChanged)
        _visibilityChanged(_onScreen);
}

void VideoSurface::showFrame(const VideoFrame &frame)
{
    _frame = frame;
    _frameDirty = true;
    ++_framesShown;
    setPixelSize(frame.size());
    if (_onScreen)
        update();
    Q_EMIT frameShown();
}

void VideoSurface::itemChange(ItemChange change, const ItemChangeData &data)
{
    QQuickItem::itemChange(change, data);
    if (change != ItemSceneChange)
        return;
    watchWindow(data.window);
}

void VideoSurface::watchWindow(QQuickWindow *window)
{
    disconnect(_visibilityWatch);
    disconnect(_benchWatch);
    if (window)
        _visibilityWatch = connect(window, &QWindow::visibilityChanged, this, &VideoSurface::updateOnScreen);
    // Developer aid for bench/first_frame.sh: with VEXMIRA_BENCH=1 the first swap that shows
    // a frame of this surface prints one line, from the render thread as the frame goes to the
    // window system.
    if (window && qEnvironmentVariable("VEXMIRA_BENCH") == QLatin1String("1")) {
        _benchWatch = connect(window, &QQuickWindow::frameSwapped, this, [this] {
            if (_drawnOnce && !_announced.exchange(true)) {
                std::printf("vexmira-video-first-frame %lld\n", QDateTime::currentMSecsSinceEpoch());
                std::fflush(stdout);
            }
        }, Qt::DirectConnection);
    }
    updateOnScreen();
}

void VideoSurface::updateOnScreen()
{
    const QQuickWindow *w = window();
    const bool onScreen = w && w->isVisible() && w->visibility() != QWindow::Minimized
        && w->visibility() != QWindow::Hidden;
    if (onScreen == _onScreen)
        return;
    _onScreen = onScreen;
    // Back on screen: the newest frame, kept while hidden, is drawn at the next frame (and a
    // newer one follows at once where the decoder held units back meanwhile).
    if (onScreen && _frameDirty)
        update();
    if (_visibilityChanged)
        _visibilityChanged(onScreen);
}

void VideoSurface::setPixelSize(QSize size)
{
    if (size == _pixelSize)
        return;
    _pixelSize = size;
    Q_EMIT pixelSizeChanged();
}

QSizeF VideoSurface::containerSize() const
{
    const QQuickItem *container = parentItem();
    return container ? container->size() : QSizeF();
}

void VideoSurface::applyLayout(const VideoLayout &layout)
{
    _layout = layout;
    _hasLayout = true;
    setPosition(layout.outerBox.topLeft());
    setSize(layout.outerBox.size());
    _geometryDirty = true;
    update();
}

QRectF VideoSurface::clientRect() const
{
    return mapRectToScene(QRectF(0, 0, width(), height()));
}

void VideoSurface::detach()
{
    // The session watches the surface that follows, if any.
    _visibilityChanged = nullptr;
    setParentItem(nullptr);
    deleteLater();
}

void VideoSurface::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    _geometryDirty = true;
    update();
}

QSGNode *VideoSurface::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    if (_frame.isNull() || width() <= 2 * Border || height() <= 2 * Border) {
        delete old;
        return nullptr;
    }
    const bool newNode = old == nullptr;
    const VideoFrame *newFrame = _frameDirty || newNode ? &_frame : nullptr;
    const QRectF outer(0, 0, width(), height());
    QSGNode *root = nullptr;
    if (isSoftware(window())) {
        root = updateSoftware(window(), old, newFrame, outer);
        _drawsPlanes = false;
    } else {
        root = updateGpu(window(), old, newFrame, outer, &_drawsPlanes);
    }
    _frameDirty = false;
    _geometryDirty = false;
    _drawnOnce = true;
    return root;
}

void registerQmlTypes()
{
    qmlRegisterType<VideoSurface>("Vexmira", 1, 0, "VideoSurface");
    MirrorSession::setRendererFactory([](QObject *container) -> QObject * {
        auto *item = qobject_cast<QQuickItem *>(container);
        return item ? new VideoSurface(item) : nullptr;
    });
}

} // namespace vexmira::mirror
