#pragma once

#include "mirror/session_feature.h"

#include <QMetaObject>

namespace vexmira::control {

class ClipboardSync;
class SessionInput;

// The feature "clipboard": the phone's clipboard texts, which come over the input's control
// channel, reach the clipboard sync while a launch runs. Comes after "input" in the registry.
// Both must outlive it. Main thread.
class ClipboardSyncFeature final : public mirror::SessionFeature {
public:
    ClipboardSyncFeature(SessionInput &input, ClipboardSync &sync) : _input(input), _sync(sync) {}
    ~ClipboardSyncFeature() override { detach(); }

    QString featureName() const override { return QStringLiteral("clipboard"); }
    // Nothing to follow when the launch has no control channel.
    void attach(const mirror::SessionContext &context) override;
    void detach() override;

private:
    SessionInput &_input;
    ClipboardSync &_sync;
    QMetaObject::Connection _texts;
};

} // namespace vexmira::control
