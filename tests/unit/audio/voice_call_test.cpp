#include "../client/scripted_host.h"
#include "server/audio/audio_service.h"

namespace kelvoran::client {
namespace {

namespace audio_service = server::audio_service;

class VoiceCall : public ScriptedHost {
protected:
    VoiceCall() { setenv("PULSE_SERVER", "unix:/nonexistent", 1); }

    std::int64_t ask() {
        session->send(data::StartVoiceCall{});
        return receive().voice_call_request().req_timestamp();
    }

    void answer(std::int64_t request_time, bool accepted = true) {
        send(fmt::format("voice_call_response {{ accepted: {} req_timestamp: {} }}", accepted, request_time));
        settle();
    }

    /// Gives whether the microphone was open, which shows in the choice of it being given up.
    bool hang_up() {
        audio_service::set_voice_call_input_device("headset", audio_service::IfChosen::Replace);
        session->send(data::EndVoiceCall{});
        const vadro::Message farewell = receive();
        EXPECT_TRUE(farewell.has_voice_call_request() && !farewell.voice_call_request().is_connect());
        return !audio_service::get_voice_call_input_device();
    }
};

TEST_F(VoiceCall, OnlyTheAcceptanceOfTheStandingRequestOpensTheMicrophone) {
    start();
    admit();

    send("voice_call_request { is_connect: true }");
    answer(0);
    EXPECT_FALSE(hang_up()) << "never asked for";

    answer(ask(), false);
    EXPECT_FALSE(hang_up()) << "refused";

    const std::int64_t guessed_at = ask();
    answer(guessed_at + 1);
    answer(guessed_at);
    EXPECT_FALSE(hang_up()) << "a second guess";

    const std::int64_t withdrawn = ask();
    hang_up();
    answer(withdrawn);
    EXPECT_FALSE(hang_up()) << "accepted after the user had hung up";

    answer(ask());
    EXPECT_TRUE(hang_up());
}

}  // namespace
}  // namespace kelvoran::client
