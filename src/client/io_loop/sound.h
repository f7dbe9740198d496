// A session's sound: the host's, which is played here, and our microphone, which goes to the host during a voice call.
#pragma once

#include <memory>
#include <optional>

#include "audio/decode_thread.h"
#include "client/io_loop/peer_link.h"
#include "client/session.h"

namespace kelvoran::client {

class Sound {
public:
    /// `commands` leads back to the session's loop.
    Sound(Session& session, PeerLink& link, rt::Sender<Data> commands);
    ~Sound();

    // From the host.
    void on_audio_format(const vadro::AudioFormat& format);
    void on_audio_frame(Bytes packet);
    void on_voice_call_request(const vadro::VoiceCallRequest& request);
    Task<> on_voice_call_response(vadro::VoiceCallResponse response);

    // From the user.
    void request_voice_call();
    void end_voice_call();

private:
    class Microphone;

    Task<> start_voice_call();
    void stop_voice_call();

    Session& session_;
    PeerLink& link_;
    rt::Sender<Data> commands_;
    rt::Sender<audio::MediaData> audio_sender_ = audio::start_audio_thread();
    /// The stamp of the request that the host has yet to answer. Nothing but that answer opens the microphone.
    std::optional<std::int64_t> voice_call_request_time_;
    std::unique_ptr<Microphone> microphone_;
};

}  // namespace kelvoran::client
