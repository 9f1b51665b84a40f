/*
 * Stands in for an on-screen surface by remembering the last frame and layout it was given; the
 * container's size is read afresh on each request.
 */
#include "mirror/offscreen_renderer.h"

#include <QVariant>

namespace vexmira::mirror {

void OffscreenRenderer::showFrame(const VideoFrame &frame)
{
    _frame = frame;
    _pixelSize = frame.size();
    ++_framesShown;
}

QSizeF OffscreenRenderer::containerSize() const
{
    if (!_container)
        return {};
    return {_container->property("width").toReal(), _container->property("height").toReal()};
}

void OffscreenRenderer::detach()
{
    // After this containerSize() is empty; the deletion itself waits for the event loop.
    _container = nullptr;
    setParent(nullptr);
    deleteLater();
}

void OffscreenRenderer::applyLayout(const VideoLayout &layout)
{
    _layout = layout;
    _hasLayout = true;
}

} // namespace vexmira::mirror
