#pragma once

#include <QLoggingCategory>
#include <QString>

namespace vexmira::mirror {
// Console lines of the mirroring session ("vexmira.mirror").
Q_DECLARE_LOGGING_CATEGORY(lcMirror)

// Plain functions for coroutine bodies, where g++ 12 cannot expand the logging macros
// (their function-name string breaks its coroutine frame).
void logInfo(const QString &line);
void logWarning(const QString &line);
} // namespace vexmira::mirror
