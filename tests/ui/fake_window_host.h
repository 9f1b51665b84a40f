#pragma once
// The window's operations as tests script them: answers, refusals and a record of calls.

#include "core/error.h"
#include "ui/window_host.h"

#include <QPointer>
#include <QStringList>
#include <QWindow>

#include <optional>

namespace vexmira::test {

class FakeWindowHost : public ui::WindowHost {
public:
    struct State {
        bool alwaysOnTop = false;
        std::optional<QString> refuseRead;
        std::optional<QString> refuseSet;
        std::optional<QString> refuseClose;
        QPointer<QWindow> window; // hidden by a close, as the host does
        QStringList calls;
    };

    explicit FakeWindowHost(std::shared_ptr<State> state) : _state(std::move(state)) {}

    bool isAlwaysOnTop() const override
    {
        _state->calls << "is_always_on_top";
        if (_state->refuseRead)
            throw Error(*_state->refuseRead);
        return _state->alwaysOnTop;
    }

    void setAlwaysOnTop(bool onTop) override
    {
        _state->calls << QStringLiteral("set_always_on_top %1").arg(onTop);
        if (_state->refuseSet)
            throw Error(*_state->refuseSet);
        _state->alwaysOnTop = onTop;
    }

    void closeWindow() override
    {
        _state->calls << "close";
        if (_state->refuseClose)
            throw Error(*_state->refuseClose);
        if (_state->window)
            _state->window->hide();
    }

    QRect geometry() const override { return _state->window ? _state->window->geometry() : QRect(); }
    void setGeometry(const QRect &geometry) override
    {
        _state->calls << QStringLiteral("set_geometry %1,%2 %3x%4")
                             .arg(geometry.x()).arg(geometry.y()).arg(geometry.width()).arg(geometry.height());
        if (_state->window)
            _state->window->setGeometry(geometry);
    }
    bool startSystemResize(Qt::Edges) override { return false; }

private:
    std::shared_ptr<State> _state;
};

} // namespace vexmira::test
