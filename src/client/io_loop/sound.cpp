#include "client/io_loop/sound.h"

#include "audio/voice_call.h"
#include "server/audio/audio_service.h"
#include "server/server.h"

namespace kelvoran::client {
namespace {

namespace audio_service = server::audio_service;

Task<> pass_to_host(rt::Receiver<server::Outgoing> recorded, rt::Sender<Data> commands) {
    while (const auto outgoing = co_await recorded.recv()) commands.send(data::SendMessage{*outgoing->message});
    LOG_DEBUG("Exit voice call audio service of client");
}

}  // namespace

/// Records for as long as it lives, by subscribing to the audio service as a host's connection would.
class Sound::Microphone {
public:
    explicit Microphone(rt::Sender<Data> commands) {
        auto recorded = rt::unbounded_channel<server::Outgoing>();
        registry_.subscribe(audio_service::NAME, server::ConnInner(id_, recorded.sender), true);
        rt::spawn(pass_to_host(std::move(recorded.receiver), std::move(commands)));
    }
    Microphone(const Microphone&) = delete;

    ~Microphone() {
        registry_.remove_connection(id_);
        audio_service::forget_call_microphone();
    }

private:
    server::Server& registry_ = *server::client_server();
    std::int32_t id_ = registry_.new_connection_id();
};

Sound::Sound(Session& session, PeerLink& link, rt::Sender<Data> commands)
    : session_(session), link_(link), commands_(std::move(commands)) {}

Sound::~Sound() = default;

void Sound::on_audio_format(const vadro::AudioFormat& format) {
    audio_sender_.send(audio::AudioFormat{format.sample_rate(), format.channels()});
}

void Sound::on_audio_frame(Bytes packet) {
    if (!session_.login_config()->config.disable_audio) audio_sender_.send(std::move(packet));
}

void Sound::on_voice_call_request(const vadro::VoiceCallRequest& request) {
    if (request.is_connect()) return;
    LOG_DEBUG("The remote has requested to close the voice call");
    stop_voice_call();
}

Task<> Sound::on_voice_call_response(vadro::VoiceCallResponse response) {
    const auto request_time = std::exchange(voice_call_request_time_, std::nullopt);
    if (!request_time) co_return;
    if (response.req_timestamp() != *request_time) co_return LOG_DEBUG("Possible encountering a voice call attack.");
    if (response.accepted()) co_await start_voice_call();
}

void Sound::request_voice_call() {
    const vadro::Message request = audio::new_voice_call_request(/*is_connect=*/true);
    voice_call_request_time_ = request.voice_call_request().req_timestamp();
    link_.send(request);
}

void Sound::end_voice_call() {
    stop_voice_call();
    link_.send(audio::new_voice_call_request(/*is_connect=*/false));
}

Task<> Sound::start_voice_call() {
    if (session_.is_file_transfer() || session_.is_port_forward() || session_.is_terminal()) co_return;
    // First, or the end of an earlier call would take away this one's choice of microphone.
    microphone_.reset();
    co_await audio_service::choose_call_microphone();
    microphone_ = std::make_unique<Microphone>(commands_);
}

void Sound::stop_voice_call() {
    // An acceptance that is already on its way must not open the microphone after the user has hung up.
    voice_call_request_time_.reset();
    microphone_.reset();
}

}  // namespace kelvoran::client
