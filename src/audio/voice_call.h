// The message with which either side of a voice call begins or ends it.
#pragma once

#include "base/message.h"
#include "rt/clock.h"

namespace kelvoran::audio {

inline vadro::Message new_voice_call_request(bool is_connect) {
    vadro::Message message;
    message.mutable_voice_call_request()->set_req_timestamp(rt::unix_millis());
    message.mutable_voice_call_request()->set_is_connect(is_connect);
    return message;
}

}  // namespace kelvoran::audio
