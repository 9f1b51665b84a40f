#pragma once

#include <QLoggingCategory>

// Console lines of device control ("vexmira.control").
Q_DECLARE_LOGGING_CATEGORY(lcControl)
