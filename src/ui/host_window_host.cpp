/*
 * Turns the window calls into named host operations, each addressed by the same window label. An
 * error thrown by the awaited operation reaches whoever awaits the returned task.
 */
#include "ui/host_window_host.h"

#include "core/error.h"
#include "host/host_operations.h"

namespace vexmira::ui {
namespace {
const QString kLabel = QStringLiteral("main");
}

HostWindowHost::HostWindowHost(host::HostOperations &operations) : _operations(operations) {}

QCoro::Task<bool> HostWindowHost::isAlwaysOnTop()
{
    // The arguments are built before the co_await: g++ 12 destroys braced temporaries inside a
    // co_await expression twice.
    const host::OperationArgs args{{"label", kLabel}};
    const QJsonValue answer = co_await _operations.call(QStringLiteral("window.is_always_on_top"), args);
    // toBool() would turn any other answer into false, so a wrong type is reported as an error
    // instead.
    if (!answer.isBool())
        throw Error(QStringLiteral("window.is_always_on_top did not answer with a boolean"));
    co_return answer.toBool();
}

QCoro::Task<void> HostWindowHost::setAlwaysOnTop(bool onTop)
{
    // A named local, for the same reason as in isAlwaysOnTop().
    const host::OperationArgs args{{"label", kLabel}, {"value", onTop}};
    co_await _operations.call(QStringLiteral("window.set_always_on_top"), args);
}

QCoro::Task<void> HostWindowHost::closeWindow()
{
    const host::OperationArgs args{{"label", kLabel}};
    co_await _operations.call(QStringLiteral("window.close"), args);
}

} // namespace vexmira::ui
