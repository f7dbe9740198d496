#include "server/connection/media/voice_call.h"

#include "audio/voice_call.h"
#include "server/audio/audio_service.h"
#include "vadro_common/log_throttle.h"

namespace kelvoran::server {
namespace {

using ipc::Data;

vadro::Message voice_call_response(std::int64_t request_time, bool accepted) {
    vadro::Message message;
    auto& response = *message.mutable_voice_call_response();
    response.set_accepted(accepted);
    response.set_req_timestamp(request_time);
    response.set_ack_timestamp(rt::unix_millis());
    return message;
}

}  // namespace

VoiceCall::~VoiceCall() {
    audio_service::forget_call_microphone();
}

void VoiceCall::on_request(const vadro::VoiceCallRequest& request) {
    if (!request.is_connect()) return close_voice_call();
    request_time_ = request.req_timestamp() != 0 ? request.req_timestamp() : rt::unix_millis();
    context_.manager.send(Data::VoiceCallIncoming{});
}

void VoiceCall::on_audio_format(const vadro::AudioFormat& format) {
    if (!is_listening()) return;
    audio_sender_ = audio::start_audio_thread();
    audio_sender_.send(audio::AudioFormat{format.sample_rate(), format.channels()});
}

void VoiceCall::on_audio_frame(Bytes packet) {
    if (!is_listening() || audio_sender_.send(std::move(packet))) return;
    LOG_THROTTLED(WARN, 5s, "Processing audio frame without the voice call audio sender.");
}

Task<> VoiceCall::handle_voice_call(bool accepted) {
    const auto request_time = std::exchange(request_time_, std::nullopt);
    if (!request_time) co_return LOG_WARN("Possible a voice call attack.");

    if (accepted) {
        co_await audio_service::choose_call_microphone();
        context_.manager.send(Data::StartVoiceCall{});
        in_voice_call_ = true;
        subscriptions_.set_in_voice_call(true);
    } else if (in_voice_call_) {
        close_voice_call();
    } else {
        context_.manager.send(Data::CloseVoiceCall{});
    }
    context_.send(voice_call_response(*request_time, accepted));
}

void VoiceCall::hang_up() {
    LOG_DEBUG("Close the voice call from the ipc.");
    close_voice_call();
    context_.send(audio::new_voice_call_request(/*is_connect=*/false));
}

void VoiceCall::close_voice_call() {
    // An answer that crosses with this must not open a call that nobody is on.
    request_time_.reset();
    in_voice_call_ = false;
    audio_sender_ = {};
    subscriptions_.set_in_voice_call(false);
    audio_service::forget_call_microphone();
    context_.manager.send(Data::CloseVoiceCall{});
}

}  // namespace kelvoran::server
