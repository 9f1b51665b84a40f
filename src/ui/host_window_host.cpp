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
    const QJsonValue answer =
        co_await _operations.call(QStringLiteral("window.is_always_on_top"), {{"label", kLabel}});
    if (!answer.isBool())
        throw Error(QStringLiteral("window.is_always_on_top did not answer with a boolean"));
    co_return answer.toBool();
}

QCoro::Task<void> HostWindowHost::setAlwaysOnTop(bool onTop)
{
    co_await _operations.call(QStringLiteral("window.set_always_on_top"),
                              {{"label", kLabel}, {"value", onTop}});
}

QCoro::Task<void> HostWindowHost::closeWindow()
{
    co_await _operations.call(QStringLiteral("window.close"), {{"label", kLabel}});
}

} // namespace vexmira::ui
