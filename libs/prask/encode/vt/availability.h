// Which of H.264 and H.265 this process can still encode.
#pragma once

#include <optional>

#include "prask/codec_format.h"
#include "rt/prelude.h"

namespace prask {

/// Whether H.265 may be offered. That takes a hardware encoder: it ranks first in negotiation, and in software it
/// would make every session slow.
bool hevc_available();

/// False for other codecs than H.264 and H.265, and for one that is unavailable or has been disabled.
bool vt_can_encode(CodecFormat codec);

/// Gives the codec up until the process ends.
void vt_disable(CodecFormat codec);

/// Grants an encoder that hangs a few fresh starts before its codec is given up.
class RestartBudget {
public:
    bool grant(Instant now);

private:
    unsigned count_ = 0;
    std::optional<Instant> window_start_;
};

}  // namespace prask
