#pragma once
// A session for the input rules: a canvas rectangle, a video size and real input objects
// over an in-memory control socket.

#include "control/control_channel.h"
#include "control/hover_helper.h"
#include "control/input_session.h"
#include "control/keyboard_injector.h"
#include "support/fake_control_socket.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace vexmira::control::test {

class FakeInputSession : public InputSession {
public:
    bool serverClient = true;
    bool canvas = true;
    bool running = true;
    QRectF rect{100, 50, 540, 960}; // the canvas on screen: half the video's size
    QSize size{1080, 1920};
    int sdk = 0;                // the phone's API level; 0: unknown
    std::vector<Error> advice;  // what the rules advised, in order

    std::shared_ptr<FakeControlSocket> socket = std::make_shared<FakeControlSocket>();
    std::unique_ptr<ControlChannel> channel = std::make_unique<ControlChannel>(socket);
    std::unique_ptr<HoverHelper> hover = std::make_unique<HoverHelper>();
    std::unique_ptr<KeyboardInjector> keys = std::make_unique<KeyboardInjector>(channel.get());

    bool hasServerClient() const override { return serverClient; }
    bool hasCanvas() const override { return canvas; }
    bool isRunning() const override { return running; }
    QRectF canvasRect() const override { return rect; }
    QPointF clientPositionToDevicePosition(QPointF p) const override
    {
        const double fx = std::clamp((p.x() - rect.left()) / rect.width(), 0.0, 1.0);
        const double fy = std::clamp((p.y() - rect.top()) / rect.height(), 0.0, 1.0);
        return {fx * size.width(), fy * size.height()};
    }
    QSize videoSize() const override { return size; }
    ControlChannel *controller() const override { return channel.get(); }
    HoverHelper *hoverHelper() const override { return hover.get(); }
    KeyboardInjector *keyboard() const override { return keys.get(); }
    int androidSdk() const override { return sdk; }
    void advise(const Error &e) override { advice.push_back(e); }
};

} // namespace vexmira::control::test
