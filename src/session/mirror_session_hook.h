#pragma once
// Where sessions start today: the features follow the one MirrorSession. Stands in for the
// session controller's own calls of the registry.

namespace vexmira::mirror {
class MirrorSession;
}

namespace vexmira::session {

class FeatureRegistry;

// Attaches `registry` whenever `session` gets its server client (at once when it has one),
// detaches it when the session is disposed, and passes a feature's failure to the session's
// advice (MirrorSession::advise: told once the picture runs). Both must outlive the
// connections, or be destroyed together.
void followSession(mirror::MirrorSession &session, FeatureRegistry &registry);

} // namespace vexmira::session
