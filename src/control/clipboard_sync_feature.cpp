#include "control/clipboard_sync_feature.h"

#include "control/clipboard_sync.h"
#include "control/control_channel.h"
#include "control/session_input.h"

namespace vexmira::control {

void ClipboardSyncFeature::attach(const mirror::SessionContext &)
{
    detach();
    if (ControlChannel *channel = _input.controller())
        _texts = QObject::connect(channel, &ControlChannel::deviceClipboardTextReceived, &_sync,
                                  &ClipboardSync::phoneClipboardChanged);
}

void ClipboardSyncFeature::detach()
{
    QObject::disconnect(_texts);
    _texts = {};
}

} // namespace vexmira::control
