#pragma once

#include "mirror/video_renderer.h"

#include <QObject>
#include <QPointer>

namespace vexmira::mirror {

// A renderer without a window: keeps the last frame and the layout. The container is any
// QObject with "width" and "height" properties (a Qt Quick item, or a plain object in tests)
// and owns the renderer; client coordinates are the container's own.
class OffscreenRenderer : public QObject, public VideoRenderer {
    Q_OBJECT
public:
    explicit OffscreenRenderer(QObject *container) : QObject(container), _container(container) {}

    void showFrame(const VideoFrame &frame) override;
    QSize pixelSize() const override { return _pixelSize; }
    void setPixelSize(QSize size) override { _pixelSize = size; }
    QImage picture() const override { return _frame.toImage(); }
    QSizeF containerSize() const override;
    void applyLayout(const VideoLayout &layout) override;
    bool hasLayout() const override { return _hasLayout; }
    QRectF clientRect() const override { return _layout.outerBox; }
    void detach() override;

    const VideoLayout &layout() const { return _layout; }
    int framesShown() const { return _framesShown; }

private:
    QPointer<QObject> _container;
    QSize _pixelSize;
    VideoFrame _frame;
    VideoLayout _layout;
    bool _hasLayout = false;
    int _framesShown = 0;
};

} // namespace vexmira::mirror
