/*
 * Holds the single definition of the category the header declares.
 */
#include "control/control_log.h"

Q_LOGGING_CATEGORY(lcControl, "vexmira.control")
