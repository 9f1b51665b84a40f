#pragma once

#include <QLoggingCategory>

// Console lines of the USB link; part of the ADB layer's category.
Q_DECLARE_LOGGING_CATEGORY(lcUsb)
