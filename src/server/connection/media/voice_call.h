// The host's side of a voice call: the peer asks, the local user answers, and the peer's voice plays here. Our own
// voice goes out through the audio service, like any other sound.
#pragma once

#include <optional>

#include "audio/decode_thread.h"
#include "server/connection/context.h"
#include "server/connection/media/subscriptions.h"

namespace kelvoran::server {

class VoiceCall {
public:
    VoiceCall(ConnectionContext& context, Subscriptions& subscriptions)
        : context_(context), subscriptions_(subscriptions) {}
    VoiceCall(const VoiceCall&) = delete;
    ~VoiceCall();

    // From the peer. Its sound is played only during a call.
    void on_request(const vadro::VoiceCallRequest& request);
    void on_audio_format(const vadro::AudioFormat& format);
    void on_audio_frame(Bytes packet);

    // From the local user.
    Task<> handle_voice_call(bool accepted);
    void hang_up();

private:
    void close_voice_call();
    bool is_listening() const { return in_voice_call_ && !context_.options.disable_audio; }

    ConnectionContext& context_;
    Subscriptions& subscriptions_;
    /// The stamp of the request that waits for an answer.
    std::optional<std::int64_t> request_time_;
    bool in_voice_call_ = false;
    rt::Sender<audio::MediaData> audio_sender_;
};

}  // namespace kelvoran::server
