#pragma once
// The window's operations through the host's allow-list.

#include "ui/window_host.h"

namespace vexmira::host {
class HostOperations;
}

namespace vexmira::ui {

// Forwards to HostOperations (window label "main"). `operations` is borrowed.
class HostWindowHost : public WindowHost {
public:
    explicit HostWindowHost(host::HostOperations &operations);

    QCoro::Task<bool> isAlwaysOnTop() override;
    QCoro::Task<void> setAlwaysOnTop(bool onTop) override;
    QCoro::Task<void> closeWindow() override;

private:
    host::HostOperations &_operations;
};

} // namespace vexmira::ui
