#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QPointF>
#include <QRectF>
#include <QSize>

#include <functional>

namespace vexmira::mirror {

class VideoRenderer;
class VideoStreamDecoder;

// Puts a session's picture on screen: one surface (a VideoRenderer) inside the video
// container, fed by the session's decoder, laid out in the container or full screen, and the
// mapping from window coordinates to the phone's video pixels. The surface belongs to its
// container (a QObject child); the presenter holds it typed and knows when it is gone. Main
// thread only.
class MirrorPresenter : public QObject {
    Q_OBJECT
public:
    // Makes the surface that goes into a container; the surface target installs one for Qt
    // Quick items. Without one, or when it makes no VideoRenderer, an OffscreenRenderer.
    using RendererFactory = std::function<QObject *(QObject *container)>;
    static void setRendererFactory(RendererFactory factory);

    explicit MirrorPresenter(QObject *parent = nullptr);
    ~MirrorPresenter() override;

    QObject *container() const { return _container; }
    // Takes the surface out of the old container, if any, and, unless `container` is null,
    // puts a new one into `container` and returns it.
    QObject *setContainer(QObject *container);
    // The surface while it exists, else nullptr.
    VideoRenderer *renderer() const;
    QObject *surface() const { return _surface; }

    // Shows `decoder`'s frames on the current surface and follows its size. With
    // `carryPicture` the surface starts from the picture the decoder showed last (a surface
    // replaced while the stream runs). Drops the connections of the surface's old decoder.
    void show(VideoStreamDecoder *decoder, bool carryPicture);

    // The video's size in pixels before the surface has one (the stream's header).
    void setVideoSize(QSize size) { _videoSize = size; }
    void setFullScreen(bool fullScreen) { _fullScreen = fullScreen; }
    // Places the surface in the container (VideoLayout::place, or placeFullScreen while in
    // full screen); does nothing without a surface or container, or while the container or
    // the video has no size.
    void updateLayout();
    // A window position as video pixels (clamped to the surface, unrounded).
    QPointF clientPositionToDevicePosition(QPointF position) const;
    // The surface's outer box in window coordinates; empty without a surface.
    QRectF canvasRect() const;
    // The picture on the surface at the video's pixel size (null before the first frame).
    QImage currentPicture() const;

Q_SIGNALS:
    // The surface took a new pixel size: it wants laying out again.
    void pixelSizeChanged();

private:
    QPointer<QObject> _container;
    // The surface in the container and its renderer face; `_renderer` is valid while
    // `_surface` is not null.
    QPointer<QObject> _surface;
    VideoRenderer *_renderer = nullptr;
    QPointer<VideoStreamDecoder> _decoder; // the decoder the surface shows
    QSize _videoSize;
    bool _fullScreen = false;
};

} // namespace vexmira::mirror
