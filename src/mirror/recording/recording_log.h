#pragma once

#include <QLoggingCategory>

namespace vexmira::recording {
// Console lines of recording and screenshots, texts as the user-facing console shows them.
Q_DECLARE_LOGGING_CATEGORY(lcRecording)
} // namespace vexmira::recording
