// The sound module's one exported function (see sound_output.h).
#include "mirror/audio/audio_output.h"

#include <QtGlobal>

extern "C" Q_DECL_EXPORT vexmira::mirror::audio::SoundOutput *
vexmira_create_sound_output(vexmira::mirror::audio::SoundOutput::Callbacks callbacks)
{
    return vexmira::mirror::audio::createAudioOutput(std::move(callbacks));
}
