#include "ipc/main_channel/guards.h"

#include "vadro_common/config/config.h"
#include "vadro_common/net/tls/tls_cache.h"

namespace kelvoran::ipc {
namespace {

using vadro_common::config::Config;
namespace keys = vadro_common::config::keys;

constexpr const char* VOICE_CALL_INPUT = "voice-call-input";

/// The options that a registration reads only when it starts.
constexpr const char* RENDEZVOUS_OPTIONS[] = {keys::STOP_SERVICE, keys::ALLOW_WEBSOCKET, keys::DISABLE_UDP,
                                              keys::API_SERVER, keys::ALLOW_INSECURE_TLS_FALLBACK};

bool is_direct_udp_possible() {
    return !Config::get_socks() && !vadro_common::config::use_ws();
}

}  // namespace

CheckIfRestart::Settings CheckIfRestart::Settings::current() {
    Settings settings{.rendezvous = Config::get_rendezvous_servers(),
                      .allow_insecure_tls_fallback = Config::get_option(keys::ALLOW_INSECURE_TLS_FALLBACK),
                      .audio_input = Config::get_option(keys::AUDIO_INPUT),
                      .voice_call_input = Config::get_option(VOICE_CALL_INPUT)};
    for (const char* key : RENDEZVOUS_OPTIONS) settings.rendezvous.push_back(Config::get_option(key));
    return settings;
}

CheckIfRestart::~CheckIfRestart() {
    const auto now = Settings::current();
    if (now.allow_insecure_tls_fallback != before_.allow_insecure_tls_fallback) vadro_common::reset_tls_cache();
    if (now.rendezvous != before_.rendezvous) hooks_.restart_rendezvous();
    if (now.audio_input != before_.audio_input) hooks_.restart_audio();
    if (now.voice_call_input != before_.voice_call_input) hooks_.set_voice_call_input(now.voice_call_input);
}

CheckTestNatType::CheckTestNatType(const HostHooks& hooks) : hooks_(hooks), was_direct_(is_direct_udp_possible()) {}

CheckTestNatType::~CheckTestNatType() {
    if (is_direct_udp_possible() != was_direct_) hooks_.test_nat_type();
}

}  // namespace kelvoran::ipc
