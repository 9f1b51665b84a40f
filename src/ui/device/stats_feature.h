#pragma once
// The stats figures as a session feature: which session the stats overlay follows.

#include "mirror/session_feature.h"

#include <QObject>
#include <QPointer>

Q_MOC_INCLUDE("mirror/mirror_session.h")

namespace vexmira::mirror {
class MirrorSession;
}

namespace vexmira::ui {

// The session whose figures the stats overlay shows (StatsOverlay::session): the running
// launch's session while attached, else null. The session counts the figures only while the
// overlay is shown (MirrorSession::stats); this feature only says which session there is.
// Main thread.
class StatsFeature : public QObject, public mirror::SessionFeature {
    Q_OBJECT
    Q_PROPERTY(vexmira::mirror::MirrorSession *session READ session NOTIFY sessionChanged)
public:
    explicit StatsFeature(QObject *parent = nullptr);
    ~StatsFeature() override;

    mirror::MirrorSession *session() const;

    QString featureName() const override { return QStringLiteral("stats"); }
    void attach(const mirror::SessionContext &context) override;
    void detach() override;

Q_SIGNALS:
    void sessionChanged();

private:
    void setSession(mirror::MirrorSession *session);

    QPointer<mirror::MirrorSession> _session;
};

} // namespace vexmira::ui
