// Plays a peer's sound: the host's on the controller, and the controller's voice on the host during a call.
#pragma once

#include <variant>

#include "audio/samples.h"
#include "rt/channel.h"

namespace kelvoran::audio {

/// The format of the packets to come, or one Opus packet.
using MediaData = std::variant<AudioFormat, Bytes>;

/// The thread ends, and the sound with it, when the last sender goes. It reports only to the log.
rt::Sender<MediaData> start_audio_thread();

}  // namespace kelvoran::audio
