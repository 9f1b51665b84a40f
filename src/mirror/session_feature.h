#pragma once
// One feature of a mirroring session (input, clipboard sync, recording, sound, ...): what it
// needs of one launch, and the two calls that bracket it. The features live in their own
// folders, at whatever layer they belong; src/session/feature_registry.h holds the list and
// calls them. This interface sits here, beside the session whose launches they attach to, so
// that no feature includes upward.

#include <QString>

#include <memory>

namespace vexmira::adb {
class AdbDevice;
}

namespace vexmira::mirror {

class MirrorSession;
class ServerClient;

// One launch, from the moment it has its server client (before any of the client's sockets
// is read: a phone's sound may come before its picture) until the session is disposed.
struct SessionContext {
    MirrorSession *session = nullptr; // the session's news: metadata, packets, sound
    ServerClient *client = nullptr;   // its sockets; valid until detach()
    // The phone of the launch: lock it only for the span of one operation (see
    // src/core/async/README.md); it may be closed at any time.
    std::weak_ptr<adb::AdbDevice> device;
};

class SessionFeature {
public:
    virtual ~SessionFeature() = default;

    // A short name of the feature ("input", "recording", ...): logs, and the key of its
    // user text when it fails to attach.
    virtual QString featureName() const = 0;
    // Takes what the feature needs of a launch. May throw (vexmira::Error): the feature then
    // stays detached for this launch and the others attach all the same. Main thread.
    virtual void attach(const SessionContext &context) = 0;
    // Lets go of everything attach() took; called once per successful attach(), before the
    // client goes, in the reverse order of attaching. Never throws. Main thread.
    virtual void detach() = 0;

protected:
    SessionFeature() = default;
    SessionFeature(const SessionFeature &) = delete;
    SessionFeature &operator=(const SessionFeature &) = delete;
};

} // namespace vexmira::mirror
