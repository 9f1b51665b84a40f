#pragma once

#include <QLoggingCategory>

namespace vexmira::mirror {
// Console lines of the mirroring session ("vexmira.mirror").
Q_DECLARE_LOGGING_CATEGORY(lcMirror)
} // namespace vexmira::mirror
