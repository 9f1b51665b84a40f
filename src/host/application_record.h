#pragma once

#include <QSize>
#include <QString>

namespace vexmira::host {

// The program's fixed identity and the configuration of its one window. Nothing here is read
// from a file or the environment: every start uses these values.
struct ApplicationRecord {
    static inline const QString productName = QStringLiteral("Vexmira");
    static inline const QString version = QStringLiteral(VEXMIRA_VERSION);
    // Also names the desktop file a window manager may look for.
    static inline const QString identifier = QStringLiteral("org.vexmira.Vexmira");
};

struct MainWindowConfig {
    static inline const QString label = QStringLiteral("main");
    static inline const QString title = QStringLiteral("Vexmira");
    // Logical pixels. The first start uses innerSize at a position the system chooses; the
    // interface then restores the size and position the user left. The minimum keeps the
    // title bar and the device toolbar whole.
    static constexpr QSize innerSize{375, 667};
    static constexpr QSize minimumSize{320, 640};
};

} // namespace vexmira::host
