/*
 * Keeps the session that the stats overlay follows: attach() and detach() both go through
 * setSession(), which signals only a real change.
 */
#include "ui/device/stats_feature.h"

#include "mirror/mirror_session.h"

namespace vexmira::ui {

StatsFeature::StatsFeature(QObject *parent) : QObject(parent) {}

StatsFeature::~StatsFeature() = default;

mirror::MirrorSession *StatsFeature::session() const
{
    return _session;
}

void StatsFeature::attach(const mirror::SessionContext &context)
{
    setSession(context.session);
}

void StatsFeature::detach()
{
    setSession(nullptr);
}

// Stores the new value before signalling, so a reader of session() in a connected slot gets it.
void StatsFeature::setSession(mirror::MirrorSession *session)
{
    if (session == _session)
        return;
    _session = session;
    Q_EMIT sessionChanged();
}

} // namespace vexmira::ui
