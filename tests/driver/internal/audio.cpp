// The controller's two voice-call commands, which no export sends.
#include "../driver.h"
#include "native_ui/session/current_session.h"

namespace driver {
namespace {

using namespace kelvoran;

template <class SessionCommand>
Json send(const Json&) {
    native_ui::with_session([](client::Session& session) { session.send(SessionCommand{}); });
    return nullptr;
}

const Commands COMMANDS{{"start_voice_call", send<client::data::StartVoiceCall>},
                        {"end_voice_call", send<client::data::EndVoiceCall>}};

}  // namespace
}  // namespace driver
