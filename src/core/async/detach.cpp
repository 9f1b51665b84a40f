#include "core/async/detach.h"

#include "core/error.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcAsync)

namespace vexmira::async {

namespace {

QCoro::Task<void> supervise(QCoro::Task<void> task, const char *where)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &e) {
        qCWarning(lcAsync).noquote() << "Unhandled failure in" << where << "task:" << errorText(e);
    } catch (...) {
        qCWarning(lcAsync).noquote() << "Unhandled failure in" << where << "task";
    }
}

} // namespace

void detach(QCoro::Task<void> task, const char *where)
{
    supervise(std::move(task), where);
}

} // namespace vexmira::async
