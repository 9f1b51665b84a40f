#pragma once
// The session's features in one list, attached and detached in order.

#include "core/error.h"
#include "mirror/session_feature.h"

#include <QObject>
#include <QStringList>

#include <vector>

namespace vexmira::session {

// The features of the program's sessions, in the order they were added: attach() calls each
// in that order, detach() the attached ones in reverse, so a feature may use any feature
// added before it (the clipboard sync uses the input's control channel). A feature that
// throws from attach() stays detached for that launch; failed() tells why and the rest
// attach. The features are not owned: each must outlive the registry. Main thread only.
//
// Adding a feature: implement mirror::SessionFeature in the feature's folder and add one
// line to the program's list (src/ui/interface.cpp, Interface::registerFeatures).
class FeatureRegistry : public QObject {
    Q_OBJECT
    // The names of the attached features, in order (state file, tests).
    Q_PROPERTY(QStringList attached READ attachedNames NOTIFY attachedChanged)
public:
    explicit FeatureRegistry(QObject *parent = nullptr);
    ~FeatureRegistry() override; // detaches what is attached

    void add(mirror::SessionFeature &feature);

    // Attaches every feature to the launch in `context`; what was attached to an earlier
    // launch is detached first.
    void attach(const mirror::SessionContext &context);
    // Detaches the attached features, last attached first. Idempotent.
    void detach();

    bool isAttached() const { return _attachedToLaunch; }
    // The launch's server client while attached, else null.
    mirror::ServerClient *client() const { return _attachedToLaunch ? _client : nullptr; }
    QStringList attachedNames() const;

Q_SIGNALS:
    void attachedChanged();
    // A feature could not attach: kind FeatureFailed, the feature's name as the detail, the
    // feature's own words as the message.
    void failed(const vexmira::Error &error);

private:
    std::vector<mirror::SessionFeature *> _features;
    std::vector<mirror::SessionFeature *> _attached;
    bool _attachedToLaunch = false;
    mirror::ServerClient *_client = nullptr;
};

} // namespace vexmira::session
