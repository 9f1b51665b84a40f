/*
 * Keeps a feature registry in step with a mirror session: a new server client attaches the
 * features, a missing client or a stopped session detaches them. Failures travel the other way,
 * from the registry to the session's advise().
 */
#include "session/mirror_session_hook.h"

#include "mirror/mirror_session.h"
#include "session/feature_registry.h"

namespace vexmira::session {

namespace {

void follow(mirror::MirrorSession &session, FeatureRegistry &registry)
{
    mirror::ServerClient *client = session.scrcpy();
    if (!client) {
        registry.detach();
        return;
    }
    if (registry.isAttached() && registry.client() == client)
        return; // this launch's features are attached
    mirror::SessionContext context;
    context.session = &session;
    context.client = client;
    if (adb::AdbDevice *device = session.device())
        context.device = device->weak_from_this();
    registry.attach(context);
}

} // namespace

void followSession(mirror::MirrorSession &session, FeatureRegistry &registry)
{
    QObject::connect(&session, &mirror::MirrorSession::serverClientChanged, &registry,
                     [&session, &registry] { follow(session, registry); });
    QObject::connect(&session, &mirror::MirrorSession::stopped, &registry, [&registry] { registry.detach(); });
    QObject::connect(&registry, &FeatureRegistry::failed, &session,
                     [&session](const Error &error) { session.advise(error); });
    // Catches up with a client the session may already have. It runs after the connections, so
    // features failing in this first attach are reported too.
    follow(session, registry);
}

} // namespace vexmira::session
