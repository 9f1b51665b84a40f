/*
 * Defines the logging category behind lcMirror, once for all its users.
 */
#include "mirror/mirror_log.h"

namespace vexmira::mirror {
Q_LOGGING_CATEGORY(lcMirror, "vexmira.mirror")
} // namespace vexmira::mirror
