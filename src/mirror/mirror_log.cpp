#include "mirror/mirror_log.h"

namespace vexmira::mirror {
Q_LOGGING_CATEGORY(lcMirror, "vexmira.mirror")

void logInfo(const QString &line)
{
    qCInfo(lcMirror).noquote() << line;
}

void logWarning(const QString &line)
{
    qCWarning(lcMirror).noquote() << line;
}
} // namespace vexmira::mirror
