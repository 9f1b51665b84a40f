#pragma once

#include "mirror/video_renderer.h"

#include <QImage>
#include <QQuickItem>

#include <atomic>

namespace vexmira::mirror {

// The video surface in the video container: a Qt Quick item showing each decoded frame at
// once, placed by the session (centred, scaled to fit with its aspect ratio) and
// framed by a 3-pixel #303133 border with 16-pixel rounded corners. Its opacity is the item's
// own (the interface sets it from the appearance settings). On the GPU backends the picture
// is clipped to the rounded inner edge and its planes are uploaded as they are and converted
// to RGB by a shader; the software backend converts on the CPU and draws square corners.
// Main thread (the render thread only inside updatePaintNode).
class VideoSurface : public QQuickItem, public VideoRenderer {
    Q_OBJECT
    Q_PROPERTY(QSize pixelSize READ pixelSize NOTIFY pixelSizeChanged)
    Q_PROPERTY(quint64 framesShown READ framesShown NOTIFY frameShown)
public:
    static constexpr QRgb BorderColor = 0xff303133;

    explicit VideoSurface(QQuickItem *parent = nullptr);
    ~VideoSurface() override;

    void showFrame(const VideoFrame &frame) override;
    QSize pixelSize() const override { return _pixelSize; }
    void setPixelSize(QSize size) override;
    QImage picture() const override { return _frame.toImage(); }
    QSizeF containerSize() const override;
    void applyLayout(const VideoLayout &layout) override;
    bool hasLayout() const override { return _hasLayout; }
    QRectF clientRect() const override;
    void detach() override;
    void watchVisibility(std::function<void(bool)> changed) override;
    // False while the window is hidden or minimised: the newest frame is kept, nothing asks
    // for a window update, and that frame is drawn as soon as the window is shown again.
    bool isOnScreen() const { return _onScreen; }

    quint64 framesShown() const { return _framesShown; }
    // Whether the last frame drawn went to the GPU as its planes (converted by the shader)
    // rather than as RGB converted on the CPU.
    bool drawsPlanes() const { return _drawsPlanes; }

Q_SIGNALS:
    void pixelSizeChanged();
    // A frame was handed to the scene graph; `frameSwapped` of the window shows it.
    void frameShown();

protected:
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData &data) override;

private:
    void watchWindow(QQuickWindow *window);
    void updateOnScreen();

    VideoFrame _frame;
    QSize _pixelSize;
    VideoLayout _layout;
    bool _hasLayout = false;
    bool _frameDirty = false;
    bool _geometryDirty = true;
    quint64 _framesShown = 0;
    bool _onScreen = false;
    QMetaObject::Connection _visibilityWatch;
    std::function<void(bool)> _visibilityChanged;
    QMetaObject::Connection _benchWatch;
    std::atomic<bool> _drawnOnce = false; // render thread
    std::atomic<bool> _announced = false;
    std::atomic<bool> _drawsPlanes = false; // written during the scene graph's sync
};

// Registers VideoSurface into "Vexmira" 1.0 and makes sessions put a VideoSurface into
// Qt Quick containers. Main thread, before the QML engine loads anything.
void registerQmlTypes();

} // namespace vexmira::mirror
