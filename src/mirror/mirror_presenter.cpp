/*
 * Keeps one rendering surface inside a container and connects a video decoder to it.
 * setContainer() makes the surface and forgets the decoder, so show() must follow before new
 * frames appear; updateLayout() then places the surface from the container's size, the pixel size
 * and the full screen flag. The decoder connections use the surface as their context object, so
 * they end when it is destroyed. The renderer pointer is only good while the guarded surface
 * pointer is set, which renderer() checks for the other methods.
 */
#include "mirror/mirror_presenter.h"

#include "mirror/offscreen_renderer.h"
#include "mirror/video_layout.h"
#include "mirror/video_renderer.h"
#include "mirror/video_stream_decoder.h"

namespace vexmira::mirror {

namespace {
MirrorPresenter::RendererFactory &rendererFactory()
{
    // Built on the first call and empty until a factory is installed, so setContainer() has to
    // test it before calling it.
    static MirrorPresenter::RendererFactory factory;
    return factory;
}
} // namespace

void MirrorPresenter::setRendererFactory(RendererFactory factory)
{
    rendererFactory() = std::move(factory);
}

MirrorPresenter::MirrorPresenter(QObject *parent) : QObject(parent) {}

MirrorPresenter::~MirrorPresenter() = default;

VideoRenderer *MirrorPresenter::renderer() const
{
    return _surface ? _renderer : nullptr;
}

QObject *MirrorPresenter::setContainer(QObject *container)
{
    // The container shows one picture: the old surface goes.
    if (VideoRenderer *old = renderer())
        old->detach();
    // The lambdas made in show() ask renderer() afresh, so a connection left on an old surface
    // that still exists would feed the new one.
    if (_surface && _decoder)
        disconnect(_decoder, nullptr, _surface.data(), nullptr);
    _surface = nullptr;
    _renderer = nullptr;
    _decoder = nullptr;
    _container = container;
    if (!container)
        return nullptr;
    const RendererFactory &factory = rendererFactory();
    QObject *surface = factory ? factory(container) : nullptr;
    auto *renderer = dynamic_cast<VideoRenderer *>(surface);
    if (!renderer) {
        // Deleting null does nothing, so this covers both a missing factory and an object of the
        // wrong type, which would otherwise stay in the container.
        delete surface;
        auto *offscreen = new OffscreenRenderer(container);
        surface = offscreen;
        renderer = offscreen;
    }
    _surface = surface;
    _renderer = renderer;
    return surface;
}

void MirrorPresenter::show(VideoStreamDecoder *decoder, bool carryPicture)
{
    // Without this, showing the same decoder twice would deliver each frame twice.
    if (_surface && _decoder)
        disconnect(_decoder, nullptr, _surface.data(), nullptr);
    _decoder = decoder;
    if (!_surface || !decoder)
        return;
    QObject *surface = _surface;
    connect(decoder, &VideoStreamDecoder::frameDecoded, surface, [this](const VideoFrame &frame) {
        if (VideoRenderer *r = renderer())
            r->showFrame(frame);
    });
    // The surface takes the configured size at once and relays itself out when it changes.
    connect(decoder, &VideoStreamDecoder::frameSizeChanged, surface, [this](QSize size) {
        if (VideoRenderer *r = renderer()) {
            r->setPixelSize(size);
            Q_EMIT pixelSizeChanged();
        }
    });
    // While nothing of the picture can be seen, the decoder only keeps up.
    decoder->setPictureWanted(true);
    // The callback holds a guarded pointer because the surface may report visibility after the
    // decoder is gone.
    _renderer->watchVisibility([decoder = QPointer<VideoStreamDecoder>(decoder)](bool seen) {
        if (decoder)
            decoder->setPictureWanted(seen);
    });
    if (!carryPicture)
        return;
    // The size goes first, so the carried frame meets a surface that already has its pixel size.
    if (decoder->frameSize().isValid())
        _renderer->setPixelSize(decoder->frameSize());
    if (!decoder->currentFrame().isNull())
        _renderer->showFrame(decoder->currentFrame());
}

void MirrorPresenter::updateLayout()
{
    VideoRenderer *r = renderer();
    if (!r || !_container)
        return;
    const QSizeF container = r->containerSize();
    if (container.isEmpty() || _videoSize.isEmpty())
        return;
    QSize pixels = r->pixelSize();
    if (pixels.isEmpty())
        pixels = _videoSize;
    if (!_fullScreen) {
        r->applyLayout(VideoLayout::place(container, pixels));
        return;
    }
    const VideoLayout layout = VideoLayout::placeFullScreen(container, pixels);
    // An empty box leaves the previous placement as it was.
    if (!layout.outerBox.isEmpty())
        r->applyLayout(layout);
}

QPointF MirrorPresenter::clientPositionToDevicePosition(QPointF position) const
{
    return VideoLayout::clientPositionToDevicePosition(position, canvasRect(), _videoSize);
}

QRectF MirrorPresenter::canvasRect() const
{
    const VideoRenderer *r = renderer();
    return r ? r->clientRect() : QRectF();
}

QImage MirrorPresenter::currentPicture() const
{
    const VideoRenderer *r = renderer();
    return r ? r->picture() : QImage();
}

} // namespace vexmira::mirror
